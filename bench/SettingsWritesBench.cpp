// What the settings file costs the disk: the bytes a day of 22 devices
// writes through the real save paths (DispatchRecord with the statistics
// saved on schedule, into a ten-year settings file), and the whole-file
// saves a shutdown makes. Bytes come from /proc/self/io (wchar: bytes handed
// to write(); write_bytes: bytes sent to the block device), saves from
// inotify on the folder (a rename onto solvik.ini is one atomic save, a
// close after writing solvik.ini itself one save in place). Logging is off,
// so that the day logs do not count.

#include "BenchData.h"
#include "Fakes.h"
#include "SaveWatch.h"
#include "main/MainController.h"

#include <benchmark/benchmark.h>
#include <fstream>
#include <optional>
#include <string>

using namespace kestrano;

namespace {

struct IoCounters {
    long long wchar = 0;
    long long writeBytes = 0;
};

IoCounters ReadIo() {
    IoCounters c;
    std::ifstream in("/proc/self/io");
    std::string name;
    long long value = 0;
    while (in >> name >> value) {
        if (name == "wchar:")
            c.wchar = value;
        else if (name == "write_bytes:")
            c.writeBytes = value;
    }
    return c;
}

using kestrano::testing::SaveWatch;

std::string QuietSettings() {
    std::string ini = bench::SettingsText(10);
    ini.replace(ini.find("[Logging]\r\nEnabled=1"), 20, "[Logging]\r\nEnabled=0");
    return ini;
}

// The program on that file, started at `start`.
struct QuietProgram {
    explicit QuietProgram(const text::DateTime& start) {
        bench::WriteFile(dir.Path() + "/solvik.ini", ini);
        platform.clockValue.Set(start);
        main.emplace(platform, dir.Path(), nullptr);
        main->FormCreate();
    }
    bench::TempFolder dir;
    const std::string ini = QuietSettings();
    fakes::FakePlatform platform;
    std::optional<main::MainController> main;
};

// One iteration is one second of the day: a record from each device.
void BM_SettingsBytesPerDay(benchmark::State& state) {
    const std::vector<char> devices = bench::AllDevices();
    std::vector<std::string> lines;
    for (int m = 0; m < 1440; ++m)
        for (char a : devices)
            lines.push_back(bench::RecordLine(a, m * 60, true));
    QuietProgram p({2004, 3, 19, 0, 0, 0, 0});
    main::MainController& main = *p.main;
    SaveWatch watch(p.dir.Path());
    if (!watch.Ok() || !p.platform.messageSink.errors.empty()) {
        state.SkipWithError("no inotify, or the start-up failed");
        return;
    }
    const std::size_t n = devices.size();
    const IoCounters before = ReadIo();
    int second = 0;
    for (auto _ : state) {
        const std::size_t minute = static_cast<std::size_t>(second % 86400 / 60);
        for (std::size_t d = 0; d < n; ++d)
            main.DispatchRecord(lines[minute * n + d]);
        p.platform.clockValue.Advance(1000);
        ++second;
        if (second % 600 == 0)
            watch.Drain();
    }
    const IoCounters after = ReadIo();
    watch.Drain();
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(n));
    state.counters["file_kB"] = static_cast<double>(p.ini.size()) / 1000.0;
    state.counters["MB_written"] = static_cast<double>(after.wchar - before.wchar) / 1e6;
    state.counters["MB_to_disk"] = static_cast<double>(after.writeBytes - before.writeBytes) / 1e6;
    state.counters["saves_atomic"] = static_cast<double>(watch.atomic);
    state.counters["saves_in_place"] = static_cast<double>(watch.inPlace);
    state.counters["errors"] = static_cast<double>(p.platform.messageSink.errors.size());
}
BENCHMARK(BM_SettingsBytesPerDay)->Iterations(86400)->Unit(benchmark::kMillisecond);

// The shutdown of a program with 22 open device windows at 14:00.
void BM_ShutdownSaves(benchmark::State& state) {
    const std::vector<char> devices = bench::AllDevices();
    for (auto _ : state) {
        state.PauseTiming();
        QuietProgram p({2004, 3, 19, 14, 0, 0, 0});
        main::MainController& main = *p.main;
        for (char a : devices)
            main.DispatchRecord(bench::RecordLine(a, 14 * 3600, true));
        p.platform.clockValue.Set({2004, 3, 19, 14, 0, 1, 0});
        for (char a : devices)
            main.DispatchRecord(bench::RecordLine(a, 14 * 3600 + 1, true));
        SaveWatch watch(p.dir.Path());
        const IoCounters before = ReadIo();
        state.ResumeTiming();
        main.ShutDown();
        state.PauseTiming();
        const IoCounters after = ReadIo();
        watch.Drain();
        state.counters["kB_written"] = static_cast<double>(after.wchar - before.wchar) / 1e3;
        state.counters["saves_atomic"] = static_cast<double>(watch.atomic);
        state.counters["saves_in_place"] = static_cast<double>(watch.inPlace);
        state.counters["errors"] = static_cast<double>(p.platform.messageSink.errors.size());
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ShutdownSaves)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
