// Peak memory of the headless program's state after a simulated day of 22
// devices: its own process, so that the high-water mark is this day's and
// nothing else's. Prints the figures as "name value" lines.

#include "BenchData.h"
#include "Fakes.h"
#include "ProcessMemory.h"
#include "main/MainController.h"

#include <cstdio>
#include <string>

using namespace kestrano;

int main(int argc, char** argv) {
    // An optional folder for the temporary installation (default TMPDIR).
    const std::string parent = argc > 1 ? argv[1] : "";
    const long before = bench::StatusKb("VmHWM:");
    long records = 0;
    std::size_t points = 0;
    {
        bench::TempFolder dir(parent);
        bench::WriteFile(dir.Path() + "/solvik.ini", bench::SettingsText(10));
        fakes::FakePlatform platform;
        platform.clockValue.Set({2004, 3, 19, 0, 0, 0, 0});
        main::MainController main(platform, dir.Path(), nullptr);
        main.FormCreate();
        const std::vector<char> devices = bench::AllDevices();
        std::vector<std::string> minute(devices.size());
        for (int s = 0; s < 86400; ++s) {
            if (s % 60 == 0)
                for (std::size_t d = 0; d < devices.size(); ++d)
                    minute[d] = bench::RecordLine(devices[d], s);
            for (const std::string& r : minute) {
                main.Guarded([&] { main.DispatchRecord(r); });
                ++records;
            }
            platform.clockValue.Advance(1000);
        }
        for (monitors::DeviceMonitor* w : main.Devices())
            for (const model::Series& se : w->chart.series)
                points += se.Points().size();
        std::printf("errors %zu\n", platform.messageSink.errors.size());
        std::printf("devices %zu\n", main.Devices().size());
        std::printf("rss_after_day_kB %ld\n", bench::StatusKb("VmRSS:"));
        main.ShutDown();
    }
    std::printf("records %ld\n", records);
    std::printf("chart_points %zu\n", points);
    std::printf("hwm_at_start_kB %ld\n", before);
    std::printf("hwm_kB %ld\n", bench::StatusKb("VmHWM:"));
    return 0;
}
