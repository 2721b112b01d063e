// The dashboard against the program it serves: one API request answered
// from a program of 22 devices with half a day on their charts, and the
// record handling of those devices while 50 clients poll once a second from
// the server's own thread, as the program runs them.

#if KESTRANO_BENCH_HAS_K_DASHBOARD

#include "BenchData.h"
#include "Fakes.h"
#include "dashboard/ProgramDashboard.h"
#include "main/MainController.h"
#include "web/ForwardedData.h"
#include "web/Handler.h"
#include "web/Json.h"

#include <algorithm>
#include <atomic>
#include <benchmark/benchmark.h>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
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
        main = std::make_unique<main::MainController>(platform, dir.Path(), nullptr);
        main->FormCreate();
        for (int m = 6 * 60; m < 12 * 60; ++m) {
            platform.clockValue.Set({2004, 3, 19, m / 60, m % 60, 0, 0});
            for (const char a : devices)
                main->DispatchRecord(bench::RecordLine(a, m * 60));
        }
        data = std::make_unique<dashboard::ProgramDashboard>(*main);
        handler = std::make_unique<web::Handler>(*data, web::HandlerConfig{});
    }
    bench::TempFolder dir;
    std::vector<char> devices;
    fakes::FakePlatform platform;
    std::unique_ptr<main::MainController> main;
    std::unique_ptr<dashboard::ProgramDashboard> data;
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
        bytes = r.Body().size();
        benchmark::DoNotOptimize(r.Body().data());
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
// A full day of an MX's chart (5 series of 1440 points) as text: written
// straight, and as the JSON tree it was built as before.
web::DaySeries FullDay() {
    web::DaySeries day;
    day.date = "2004-03-19";
    for (int s = 0; s < 5; ++s) {
        web::Series series{"s" + std::to_string(s), "Series", web::Unit::Amps, {}};
        for (int m = 0; m < 1440; ++m)
            series.points.push_back({m * 60.0, static_cast<double>((m * 37 + s * 11) % 600) / 10});
        day.series.push_back(series);
    }
    return day;
}
void BM_DaySeriesText_Written(benchmark::State& state) {
    const web::DaySeries day = FullDay();
    std::size_t bytes = 0;
    for (auto _ : state) {
        const std::string text = web::DaySeriesJson(day);
        bytes = text.size();
        benchmark::DoNotOptimize(text.data());
    }
    state.counters["body_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_DaySeriesText_Written)->Unit(benchmark::kMicrosecond);
void BM_DaySeriesText_Tree(benchmark::State& state) {
    using nlohmann::json;
    const web::DaySeries day = FullDay();
    std::size_t bytes = 0;
    for (auto _ : state) {
        json series = json::array();
        for (const auto& s : day.series) {
            json points = json::array();
            for (const auto& p : s.points)
                points.push_back({p.seconds, p.value});
            series.push_back({{"key", s.key},
                              {"label", s.label},
                              {"unit", monitors::UnitSymbol(s.unit)},
                              {"points", points}});
        }
        const std::string text = json({{"date", day.date}, {"series", series}})
                                     .dump(-1, ' ', false, json::error_handler_t::replace);
        bytes = text.size();
        benchmark::DoNotOptimize(text.data());
    }
    state.counters["body_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_DaySeriesText_Tree)->Unit(benchmark::kMicrosecond);
void BM_WebMetrics(benchmark::State& state) {
    ApiRequest(state, "/metrics");
}
BENCHMARK(BM_WebMetrics)->Unit(benchmark::kMicrosecond);

// The program's thread between records: it runs what the server's thread
// posts to it and otherwise waits, as the event loop does.
class ProgramLoop {
  public:
    void Post(std::function<void()> task) {
        {
            const std::lock_guard lock(mutex_);
            tasks_.push_back(std::move(task));
        }
        wake_.notify_all();
    }
    // Under the lock, so that a wait between its test and its sleep cannot
    // miss what changed.
    void Wake() {
        const std::lock_guard lock(mutex_);
        wake_.notify_all();
    }
    // Runs posted tasks until `until` has passed and `done` holds.
    void RunUntil(Steady::time_point until, const std::function<bool()>& done) {
        std::unique_lock lock(mutex_);
        for (;;) {
            while (!tasks_.empty()) {
                auto task = std::move(tasks_.front());
                tasks_.pop_front();
                lock.unlock();
                task();
                lock.lock();
            }
            if (Steady::now() >= until && done())
                return;
            wake_.wait_until(lock, std::max(until, Steady::now() + std::chrono::microseconds(50)));
        }
    }

  private:
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> tasks_;
};

// 50 clients on the server's own thread: each second asked for, every one
// of them polls /api/devices once (what an open overview page asks).
class Clients {
  public:
    Clients(const web::Handler& handler, ProgramLoop& loop)
        : handler_(handler), loop_(loop), thread_([this] { Run(); }) {}
    ~Clients() {
        {
            const std::lock_guard lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }
    void PollOnce() {
        {
            const std::lock_guard lock(mutex_);
            ++asked_;
        }
        wake_.notify_all();
    }
    bool Done() const { return served_.load() == asked_.load(); }
    double PollSeconds() const { return pollSeconds_.load(); }

  private:
    void Run() {
        const web::Request poll = Get("/api/devices");
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [&] { return stop_ || served_ < asked_; });
            if (stop_)
                return;
            lock.unlock();
            const Steady::time_point t0 = Steady::now();
            for (int c = 0; c < 50; ++c)
                benchmark::DoNotOptimize(handler_.Handle(poll).Body().size());
            pollSeconds_ = pollSeconds_ + std::chrono::duration<double>(Steady::now() - t0).count();
            ++served_;
            loop_.Wake();
            lock.lock();
        }
    }
    const web::Handler& handler_;
    ProgramLoop& loop_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::atomic<int> asked_{0}, served_{0};
    std::atomic<double> pollSeconds_{0.0};
    bool stop_ = false;
    std::thread thread_;
};

double Median(std::vector<double> v) {
    if (v.empty())
        return 0.0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The program as it runs: the server and its clients on a thread of their
// own, which asks the program's thread for a snapshot now and then; between
// a second's records the program's thread waits in its loop. One iteration
// is one second: the 22 devices' records, then the rest of the second (2 ms
// here) in the loop. The clients poll in alternate blocks of ten seconds, so
// both halves see the same machine; the time measured is the records' alone,
// and the counters give the median second of each half and its difference.
void BM_DispatchWhilePolled(benchmark::State& state) {
    Program p;
    ProgramLoop loop;
    std::atomic<std::int64_t> programSecond{0};
    web::ForwardedData::Options options;
    options.now = [&programSecond] {
        return Steady::time_point(std::chrono::seconds(programSecond.load()));
    };
    web::ForwardedData forwarded(
        *p.data, [&loop](std::function<void()> task) { loop.Post(std::move(task)); }, options);
    const web::Handler handler(forwarded, web::HandlerConfig{});
    Clients clients(handler, loop);

    std::vector<std::string> lines;
    for (const char a : p.devices)
        lines.push_back(bench::RecordLine(a, 12 * 3600));
    // 12:00:01 to 12:04:59 holds no statistics save: the dispatcher's own cost.
    int second = 12 * 3600 + 1;
    std::vector<double> quiet, polled;
    std::int64_t n = 0;
    for (auto _ : state) {
        const bool withClients = (n / 10) % 2 == 1;
        programSecond = n++;
        p.platform.clockValue.Set({2004, 3, 19, second / 3600, second / 60 % 60, second % 60, 0});
        const Steady::time_point t0 = Steady::now();
        for (const std::string& line : lines)
            p.main->DispatchRecord(line);
        const Steady::time_point t1 = Steady::now();
        const double took = std::chrono::duration<double>(t1 - t0).count();
        state.SetIterationTime(took);
        (withClients ? polled : quiet).push_back(took);
        if (withClients)
            clients.PollOnce();
        loop.RunUntil(t1 + std::chrono::milliseconds(2), [&] { return clients.Done(); });
        if (++second == 12 * 3600 + 300)
            second = 12 * 3600 + 1;
    }
    forwarded.Close();
    const double q = Median(quiet) * 1e6, c = Median(polled) * 1e6;
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(lines.size()));
    state.counters["records_us_no_clients"] = q;
    state.counters["records_us_50_clients"] = c;
    state.counters["slower_pct"] = q > 0 ? (c / q - 1.0) * 100.0 : 0.0;
    state.counters["polls_ms_per_s"] =
        polled.empty() ? 0.0 : 1000.0 * clients.PollSeconds() / static_cast<double>(polled.size());
}
// Forty minutes of the program: twenty with clients, twenty without. One
// run's figure moves by several per cent with the machine's state, so it is
// repeated: the median of the runs' `slower_pct` and its spread (Google
// Benchmark's aggregates) are what is judged.
BENCHMARK(BM_DispatchWhilePolled)
    ->Iterations(2400)
    ->Repetitions(9)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

} // namespace

#endif
