// The main window end to end: every record of a day of 22 devices through
// DispatchRecord with logging on and the statistics saved on schedule, and
// the start-up replay of today's log into a window seen for the first time.

#include "BenchData.h"
#include "Fakes.h"
#include "main/MainController.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

using namespace kestrano;

namespace {

using Steady = std::chrono::steady_clock;

// Records of each minute for every device: the text changes once a minute,
// which is all the dispatcher can tell apart.
struct DayRecords {
    DayRecords() {
        devices = bench::AllDevices();
        for (int m = 0; m < 1440; ++m)
            for (char a : devices)
                lines.push_back(bench::RecordLine(a, m * 60));
    }
    const std::string& At(int secondOfDay, std::size_t device) const {
        return lines[static_cast<std::size_t>(secondOfDay / 60) * devices.size() + device];
    }
    std::vector<char> devices;
    std::vector<std::string> lines;
};

const DayRecords& Records() {
    static const DayRecords r;
    return r;
}

// One iteration is one second of the day: a record from each of the 22
// devices, then the clock moves on. 86400 iterations are the whole day, with
// its log flushes every ten minutes, the statistics saves and midnight.
void DispatchDay(benchmark::State& state, const std::string& parent, bool stargate = false) {
    const DayRecords& day = Records();
    bench::TempFolder dir(parent);
    std::string ini = bench::SettingsText(10);
    if (stargate)
        ini.replace(ini.find("[Stargate]\r\nEnabled=0"), 21, "[Stargate]\r\nEnabled=1");
    bench::WriteFile(dir.Path() + "/solvik.ini", ini);
    fakes::FakePlatform platform;
    platform.clockValue.Set({2004, 3, 19, 0, 0, 0, 0});
    main::MainController main(platform, dir.Path(), nullptr);
    main.FormCreate();
    if (!platform.messageSink.errors.empty()) {
        state.SkipWithError(platform.messageSink.errors.front().c_str());
        return;
    }

    const std::size_t n = day.devices.size();
    int second = 0;
    double longest = 0.0;
    int longestAt = 0;
    for (auto _ : state) {
        for (std::size_t d = 0; d < n; ++d) {
            const Steady::time_point t0 = Steady::now();
            main.DispatchRecord(day.At(second % 86400, d));
            const double us = std::chrono::duration<double, std::micro>(Steady::now() - t0).count();
            if (us > longest) {
                longest = us;
                longestAt = second % 86400;
            }
        }
        platform.clockValue.Advance(1000);
        ++second;
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(n));
    state.counters["longest_call_us"] = longest;
    state.counters["longest_at_s"] = longestAt;
    state.counters["errors"] = static_cast<double>(platform.messageSink.errors.size());
    state.counters["tcp_streams"] = static_cast<double>(platform.streams.size());
}

void BM_DispatchDay_Disk(benchmark::State& state) {
    DispatchDay(state, "");
}
BENCHMARK(BM_DispatchDay_Disk)->Iterations(86400)->Unit(benchmark::kMillisecond);

// The same day with the folder in memory: the difference is the disk's
// flushes of the atomic settings saves.
void BM_DispatchDay_Tmpfs(benchmark::State& state) {
    DispatchDay(state, "/dev/shm");
}
BENCHMARK(BM_DispatchDay_Tmpfs)->Iterations(86400)->Unit(benchmark::kMillisecond);

#if KESTRANO_BENCH_HAS_K_STARGATE
// Publishing on, to a StarGate whose connection never opens: the fake
// stream stays "connecting" for ever. The figure that matters is the
// longest single call, as nothing may block the program's thread.
void BM_DispatchDay_StargateSilent(benchmark::State& state) {
    DispatchDay(state, "", true);
}
BENCHMARK(BM_DispatchDay_StargateSilent)->Iterations(86400)->Unit(benchmark::kMillisecond);
#endif

// The hours between the saves: 06:00:00 to 06:04:59 holds no statistics
// save and one log flush per device, so this is the dispatcher's own cost.
void BM_DispatchQuietMinutes(benchmark::State& state) {
    const DayRecords& day = Records();
    bench::TempFolder dir;
    bench::WriteFile(dir.Path() + "/solvik.ini", bench::SettingsText(10));
    fakes::FakePlatform platform;
    platform.clockValue.Set({2004, 3, 19, 6, 0, 0, 0});
    main::MainController main(platform, dir.Path(), nullptr);
    main.FormCreate();
    const std::size_t n = day.devices.size();
    // First sight of all windows: a serial address is a device at its
    // second record.
    for (int twice = 0; twice < 2; ++twice)
        for (std::size_t d = 0; d < n; ++d)
            main.DispatchRecord(day.At(6 * 3600, d));
    int second = 6 * 3600;
    for (auto _ : state) {
        for (std::size_t d = 0; d < n; ++d)
            main.DispatchRecord(day.At(second, d));
        ++second;
        if (second == 6 * 3600 + 300)
            second = 6 * 3600 + 1; // stay clear of the saves at hh:m5:45
        platform.clockValue.Set({2004, 3, 19, second / 3600, second / 60 % 60, second % 60, 0});
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(n));
}
BENCHMARK(BM_DispatchQuietMinutes);

// A window's first record when today's log already holds a whole day: the
// window is made, placed and fed the 1440 logged records.
void StartupReplay(benchmark::State& state, char address) {
    bench::TempFolder dir;
    bench::WriteFile(dir.Path() + "/solvik.ini", bench::SettingsText(10));
    bench::WriteFile(dir.Logs() + address + "20040319.log", bench::DayLogText(address));
    fakes::FakePlatform platform;
    platform.clockValue.Set({2004, 3, 19, 23, 59, 30, 0});
    const std::string record = bench::RecordLine(address, 23 * 3600 + 59 * 60);
    std::size_t points = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto main = std::make_unique<main::MainController>(platform, dir.Path(), nullptr);
        main->FormCreate();
        main->DispatchRecord(record); // a serial address is a device at its second record
        state.ResumeTiming();
        main->DispatchRecord(record);
        state.PauseTiming();
        points = main->Device(address)->chart.series[0].Points().size();
        main.reset();
        state.ResumeTiming();
    }
    state.counters["points"] = static_cast<double>(points);
    state.SetItemsProcessed(state.iterations() * 1440);
}

void BM_StartupReplay_MX(benchmark::State& state) {
    StartupReplay(state, 'A');
}
BENCHMARK(BM_StartupReplay_MX)->Unit(benchmark::kMicrosecond);

void BM_StartupReplay_FX(benchmark::State& state) {
    StartupReplay(state, '0');
}
BENCHMARK(BM_StartupReplay_FX)->Unit(benchmark::kMicrosecond);

} // namespace
