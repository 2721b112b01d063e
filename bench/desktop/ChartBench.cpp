// A device window's chart with a whole day in it: 1440 records of an MX
// controller, each adding a point to the five series, taken over by the
// window and drawn offscreen. Runs on Qt's offscreen platform unless
// QT_QPA_PLATFORM names another.

#include "BenchData.h"
#include "Fakes.h"
#include "desktop/DeviceWindow.h"
#include "monitors/MxMonitor.h"
#include "settings/Settings.h"

#include <QApplication>
#include <QImage>
#include <QPixmap>
#include <benchmark/benchmark.h>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using namespace kestrano;

namespace {

// Record bodies (no address, no comma after it) of a day, one a minute.
const std::vector<std::string>& DayBodies() {
    static const std::vector<std::string> bodies = [] {
        std::vector<std::string> out;
        for (int m = 0; m < 1440; ++m)
            out.push_back(bench::RecordLine('A', m * 60).substr(2));
        return out;
    }();
    return bodies;
}

desktop::Guard Rethrow() {
    return [](const std::function<void()>& f) { f(); };
}

// An MX monitor charting all day long, in a folder of its own.
struct Monitor {
    Monitor() {
        rt.appDir = dir.Path() + "/";
        rt.settings.mxStartTime = 0;
        rt.settings.mxEndTime = 23;
        clock.Set({2004, 3, 19, 0, 0, 0, 0});
        window = std::make_unique<monitors::MxMonitor>(rt, clock, 'A');
    }
    // Every minute's record, stamped at second 0: five points each.
    void PlayDay() {
        const std::vector<std::string>& bodies = DayBodies();
        for (int m = 0; m < 1440; ++m)
            window->TakeLogged(bodies[static_cast<std::size_t>(m)], m / 60, m % 60);
    }
    std::size_t Points() const {
        std::size_t n = 0;
        for (const model::Series& s : window->chart.series)
            n += s.Points().size();
        return n;
    }

    bench::TempFolder dir;
    settings::RunTime rt;
    fakes::FakeClock clock;
    std::unique_ptr<monitors::MxMonitor> window;
};

// The pixels of the window as the screen would get them.
QImage Draw(desktop::DeviceWindow& view) {
    return view.grab().toImage();
}

void CheckDrawn(benchmark::State& state, const Monitor& m, const desktop::DeviceWindow& view,
                const QImage& image) {
    std::size_t charted = 0;
    for (int g = 0; g < view.Chart()->graphCount(); ++g)
        charted += static_cast<std::size_t>(view.Chart()->graph(g)->dataCount());
    state.counters["points"] = static_cast<double>(m.Points());
    state.counters["chart_points"] = static_cast<double>(charted);
    if (image.isNull() || m.Points() != 5 * 1440 || charted != m.Points())
        state.SkipWithError("the day was not charted");
}

// The figure: the day's points go into an open window's chart, the window
// takes them over and is drawn. The window is made beforehand, empty, as it
// is when the first record of the day arrives.
void BM_ChartDay(benchmark::State& state) {
    QImage image;
    std::unique_ptr<Monitor> m;
    std::unique_ptr<desktop::DeviceWindow> view;
    int replots = 0;
    for (auto _ : state) {
        state.PauseTiming();
        view.reset();
        m = std::make_unique<Monitor>();
        view = std::make_unique<desktop::DeviceWindow>(*m->window, Rethrow());
        view->show();
        Draw(*view);
        const int before = view->Chart()->Replots();
        state.ResumeTiming();

        m->PlayDay();
        view->Sync();
        image = Draw(*view);
        benchmark::DoNotOptimize(image.constBits());

        state.PauseTiming();
        replots = view->Chart()->Replots() - before;
        state.ResumeTiming();
    }
    CheckDrawn(state, *m, *view, image);
    state.counters["replots"] = replots;
    state.SetItemsProcessed(state.iterations() * 1440);
}
BENCHMARK(BM_ChartDay)->Unit(benchmark::kMillisecond);

// Parts of the figure. Only the 1440 records into the model.
void BM_ChartDay_ModelOnly(benchmark::State& state) {
    std::unique_ptr<Monitor> m;
    for (auto _ : state) {
        state.PauseTiming();
        m = std::make_unique<Monitor>();
        state.ResumeTiming();
        m->PlayDay();
    }
    state.counters["points"] = static_cast<double>(m->Points());
    state.SetItemsProcessed(state.iterations() * 1440);
}
BENCHMARK(BM_ChartDay_ModelOnly)->Unit(benchmark::kMillisecond);

// A window opened on a full day (the start-up replay is done): made, synced
// and drawn.
void BM_ChartDay_NewWindow(benchmark::State& state) {
    Monitor m;
    m.PlayDay();
    QImage image;
    std::unique_ptr<desktop::DeviceWindow> view;
    for (auto _ : state) {
        state.PauseTiming();
        view.reset();
        state.ResumeTiming();
        view = std::make_unique<desktop::DeviceWindow>(*m.window, Rethrow());
        view->show();
        view->Sync();
        image = Draw(*view);
        benchmark::DoNotOptimize(image.constBits());
    }
    CheckDrawn(state, m, *view, image);
}
BENCHMARK(BM_ChartDay_NewWindow)->Unit(benchmark::kMillisecond);

// The periodic sync when one minute's record came in: the five series of a
// full day are handed over again and the chart replotted, then drawn. An
// hour's worth of minutes past the full day, so the chart stays a day long.
void BM_ChartDay_MinuteSync(benchmark::State& state) {
    Monitor m;
    m.PlayDay();
    desktop::DeviceWindow view(*m.window, Rethrow());
    view.show();
    Draw(view);
    const std::string& last = DayBodies().back();
    QImage image;
    for (auto _ : state) {
        m.window->TakeLogged(last, 23, 59); // five more points
        view.Sync();
        image = Draw(view);
        benchmark::DoNotOptimize(image.constBits());
    }
    state.counters["points_at_end"] = static_cast<double>(m.Points());
}
BENCHMARK(BM_ChartDay_MinuteSync)->Iterations(60)->Unit(benchmark::kMillisecond);

// A sync with nothing changed, then a draw: the cost of the 500 ms timer
// on a quiet window.
void BM_ChartDay_IdleSyncDraw(benchmark::State& state) {
    Monitor m;
    m.PlayDay();
    desktop::DeviceWindow view(*m.window, Rethrow());
    view.show();
    Draw(view);
    const int before = view.Chart()->Replots();
    for (auto _ : state) {
        view.Sync();
        QImage image = Draw(view);
        benchmark::DoNotOptimize(image.constBits());
    }
    state.counters["replots"] = view.Chart()->Replots() - before;
}
BENCHMARK(BM_ChartDay_IdleSyncDraw)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
