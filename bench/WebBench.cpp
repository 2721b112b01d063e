// The dashboard against the program it serves: one API request answered
// from a program of 22 devices with half a day on their charts, and the
// record handling of those devices while 50 clients poll once a second.
// Requests run on the program's own thread, as the server hands them to the
// handler, so their cost is what record handling could lose.

#if KESTRANO_BENCH_HAS_K_DASHBOARD

#include "BenchData.h"
#include "Fakes.h"
#include "dashboard/ProgramDashboard.h"
#include "main/MainController.h"
#include "web/Handler.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

using namespace kestrano;

namespace {

using Steady = std::chrono::steady_clock;

// A running program at 12:00 whose 22 devices sent a record every minute
// since 06:00 (360 points on each chart series).
struct Program {
    Program() : devices(bench::AllDevices()) {
        bench::WriteFile(dir.Path() + "/solvik.ini", bench::SettingsText(10));
        platform.clockValue.Set({2004, 3, 19, 6, 0, 0, 0});
        main = std::make_unique<MainController>(platform, dir.Path(), nullptr);
        main->FormCreate();
        for (int m = 6 * 60; m < 12 * 60; ++m) {
            platform.clockValue.Set({2004, 3, 19, m / 60, m % 60, 0, 0});
            for (const char a : devices)
                main->DispatchRecord(bench::RecordLine(a, m * 60));
        }
        data = std::make_unique<ProgramDashboard>(*main);
        handler = std::make_unique<web::Handler>(*data, web::HandlerConfig{"", "bench"});
    }
    bench::TempFolder dir;
    std::vector<char> devices;
    fakes::FakePlatform platform;
    std::unique_ptr<MainController> main;
    std::unique_ptr<ProgramDashboard> data;
    std::unique_ptr<web::Handler> handler;
};

web::Request Get(const std::string& path) {
    web::Request r;
    r.method = "GET";
    r.path = path;
    r.headers = {{"Host", "127.0.0.1:8080"}};
    return r;
}

void ApiRequest(benchmark::State& state, const std::string& path) {
    Program p;
    const web::Request request = Get(path);
    std::size_t bytes = 0;
    for (auto _ : state) {
        // A second later each time: the snapshot is rendered afresh, as for
        // the first client of each second.
        state.PauseTiming();
        p.platform.clockValue.Advance(1000);
        state.ResumeTiming();
        const web::Response r = p.handler->Handle(request);
        if (r.status != 200) {
            state.SkipWithError(("status " + std::to_string(r.status)).c_str());
            return;
        }
        bytes = r.body.size();
        benchmark::DoNotOptimize(r.body.data());
    }
    state.counters["body_bytes"] = static_cast<double>(bytes);
}

void BM_WebApiDevices(benchmark::State& state) {
    ApiRequest(state, "/api/devices");
}
BENCHMARK(BM_WebApiDevices)->Unit(benchmark::kMicrosecond);
void BM_WebApiDevice(benchmark::State& state) {
    ApiRequest(state, "/api/devices/A");
}
BENCHMARK(BM_WebApiDevice)->Unit(benchmark::kMicrosecond);
void BM_WebApiToday(benchmark::State& state) {
    ApiRequest(state, "/api/devices/A/today");
}
BENCHMARK(BM_WebApiToday)->Unit(benchmark::kMicrosecond);
void BM_WebMetrics(benchmark::State& state) {
    ApiRequest(state, "/metrics");
}
BENCHMARK(BM_WebMetrics)->Unit(benchmark::kMicrosecond);

// One iteration is one second of the program: a record from each of the 22
// devices and, with clients, one /api/devices poll from each of them (what
// the overview page asks every second). The time measured is the records'
// alone; "requests_ms_per_s" is the thread's time spent on the polls.
void BM_DispatchWhilePolled(benchmark::State& state) {
    const int clients = static_cast<int>(state.range(0));
    Program p;
    const web::Request poll = Get("/api/devices");
    std::vector<std::string> lines;
    for (const char a : p.devices)
        lines.push_back(bench::RecordLine(a, 12 * 3600));
    // 12:00:01 to 12:04:59 holds no statistics save: the dispatcher's own cost.
    int second = 12 * 3600 + 1;
    double requestSeconds = 0.0;
    for (auto _ : state) {
        p.platform.clockValue.Set({2004, 3, 19, second / 3600, second / 60 % 60, second % 60, 0});
        const Steady::time_point t0 = Steady::now();
        for (const std::string& line : lines)
            p.main->DispatchRecord(line);
        const Steady::time_point t1 = Steady::now();
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
        for (int c = 0; c < clients; ++c)
            benchmark::DoNotOptimize(p.handler->Handle(poll).body.size());
        requestSeconds += std::chrono::duration<double>(Steady::now() - t1).count();
        if (++second == 12 * 3600 + 300)
            second = 12 * 3600 + 1;
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(lines.size()));
    state.counters["requests_ms_per_s"] =
        1000.0 * requestSeconds / static_cast<double>(state.iterations());
}
// Ten minutes of the program, a fixed count: with clients each second also
// costs the polls, which the manual time leaves out.
BENCHMARK(BM_DispatchWhilePolled)
    ->Arg(0)
    ->Arg(50)
    ->Iterations(600)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

} // namespace

#endif
