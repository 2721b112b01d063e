// Peak memory of the desktop program after a simulated day of 22 devices:
// the main window, its dialogs and a shown window per device, in a process
// of its own so that the high-water mark is this day's. Records go through
// DispatchRecord on the seconds that do something for a device (the chart
// point at second 0, its log line and flush, its statistics save); the views
// take over the models' changes every simulated hour and at the end of the
// day, and everything is drawn. Prints the figures as "name value" lines.

#include "BenchData.h"
#include "Fakes.h"
#include "ProcessMemory.h"
#include "desktop/Desktop.h"
#include "desktop/DesktopMessages.h"
#include "main/MainController.h"

#include <QApplication>
#include <QImage>
#include <QPixmap>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using namespace kestrano;

namespace {

// Everything the views would do on screen: sync, paint, and a grab of each
// device window so that its chart is drawn even where nothing paints it.
long DrawAll(desktop::Desktop& desk, const std::vector<char>& devices) {
    desk.SyncAll();
    QApplication::processEvents();
    long drawn = 0;
    for (char a : devices)
        if (desktop::DeviceWindow* v = desk.DeviceView(a))
            drawn += v->grab().toImage().isNull() ? 0 : 1;
    return drawn;
}

} // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    const long atStart = bench::StatusKb("VmHWM:");
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    // An optional folder for the temporary installation (default TMPDIR).
    const std::string parent = argc > 1 ? argv[1] : "";

    long records = 0;
    long drawn = 0;
    std::size_t points = 0;
    std::size_t chartPoints = 0;
    long afterStart = 0;
    long afterDay = 0;
    long windowsUp = 0;
    {
        bench::TempFolder dir(parent);
        bench::WriteFile(dir.Path() + "/solvik.ini", bench::SettingsText(10));
        fakes::FakePlatform platform;
        platform.clockValue.Set({2004, 3, 19, 0, 0, 0, 0});
        desktop::DesktopMessages messages;
        main::MainController main(platform, dir.Path(), nullptr);
        desktop::Desktop desk(main, messages, [] {});
        desk.Start();
        QApplication::processEvents();
        afterStart = bench::StatusKb("VmHWM:");

        const std::vector<char> devices = bench::AllDevices();
        std::vector<std::string> minute(devices.size());
        // Seconds of the minute that matter to device d; known once its
        // window exists (its offset comes with it).
        std::vector<std::vector<int>> seconds(devices.size());
        for (int s = 0; s < 86400; ++s) {
            const int sec = s % 60;
            if (sec == 0)
                for (std::size_t d = 0; d < devices.size(); ++d)
                    minute[d] = bench::RecordLine(devices[d], s);
            for (std::size_t d = 0; d < devices.size(); ++d) {
                const std::vector<int>& due = seconds[d];
                if (sec != 0 && std::find(due.begin(), due.end(), sec) == due.end())
                    continue;
                main.Guarded([&] { main.DispatchRecord(minute[d]); });
                ++records;
                if (due.empty()) {
                    // A serial address is a device at its second record.
                    const monitors::DeviceMonitor* w = main.Device(devices[d]);
                    if (w == nullptr)
                        continue;
                    const monitors::DeviceSchedule& at = w->Schedule();
                    seconds[d] = {at.LogSecond(), at.PublishSecond(), at.SaveSecond()};
                }
            }
            if (s == 0) {
                // All 22 windows up and drawn, holding a minute's points.
                drawn += DrawAll(desk, devices);
                windowsUp = bench::StatusKb("VmHWM:");
            }
            if (s % 3600 == 3599)
                drawn += DrawAll(desk, devices);
            platform.clockValue.Advance(1000);
        }
        drawn += DrawAll(desk, devices);

        for (monitors::DeviceMonitor* w : main.Devices())
            for (const model::Series& se : w->chart.series)
                points += se.Points().size();
        for (char a : devices)
            if (desktop::DeviceWindow* v = desk.DeviceView(a))
                for (int g = 0; g < v->Chart()->graphCount(); ++g)
                    chartPoints += static_cast<std::size_t>(v->Chart()->graph(g)->dataCount());
        std::printf("errors %zu\n", platform.messageSink.errors.size());
        std::printf("devices %zu\n", main.Devices().size());
        std::printf("rss_after_day_kB %ld\n", bench::StatusKb("VmRSS:"));
        afterDay = bench::StatusKb("VmHWM:");
        std::printf("hwm_after_day_kB %ld\n", afterDay);
        desk.ShutDown();
    }
    std::printf("records %ld\n", records);
    std::printf("windows_drawn %ld\n", drawn);
    std::printf("model_points %zu\n", points);
    std::printf("chart_points %zu\n", chartPoints);
    std::printf("hwm_at_start_kB %ld\n", atStart);
    std::printf("hwm_desktop_up_kB %ld\n", afterStart);
    std::printf("hwm_windows_up_kB %ld\n", windowsUp);
    // The kernel sums a process's page counts lazily, so a later reading
    // can come out a little lower; the peak is the highest one seen.
    std::printf("hwm_kB %ld\n", std::max(afterDay, bench::StatusKb("VmHWM:")));
    return 0;
}
