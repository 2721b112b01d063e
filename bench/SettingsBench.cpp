// Statistics saves into a settings file of a long-running installation: 22
// devices' sections and ten years of month archives (about 1400 sections).

#include "BenchData.h"
#include "Fakes.h"
#include "monitors/FxMonitor.h"
#include "monitors/MxMonitor.h"
#include "settings/IniFile.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <unistd.h>

using namespace kestrano;

namespace {

struct StatsSetup {
    explicit StatsSetup(const std::string& parent) : dir(parent) {
        text = bench::SettingsText(10);
        bench::WriteFile(dir.Path() + "/solvik.ini", text);
        rt.appDir = dir.Path() + "/";
        // As in the program, whose main window keeps one for all saves.
        rt.settingsCache = &cache;
        rt.settings.loggingEnabled = false;
        clock.Set({2004, 3, 19, 12, 5, 45, 0});
    }
    bench::TempFolder dir;
    std::string text;
    settings::SettingsCache cache;
    settings::RunTime rt;
    fakes::FakeClock clock;
};

template <typename Window>
void StatsSave(benchmark::State& state, const std::string& parent, char address) {
    StatsSetup s(parent);
    Window w(s.rt, s.clock, address);
    for (auto _ : state)
        w.SaveToday();
    state.counters["file_kB"] = static_cast<double>(s.text.size()) / 1024.0;
}

void BM_StatsSaveMX_Disk(benchmark::State& state) {
    StatsSave<monitors::MxMonitor>(state, "", 'C');
}
BENCHMARK(BM_StatsSaveMX_Disk)->Unit(benchmark::kMicrosecond);

void BM_StatsSaveFX_Disk(benchmark::State& state) {
    StatsSave<monitors::FxMonitor>(state, "", '4');
}
BENCHMARK(BM_StatsSaveFX_Disk)->Unit(benchmark::kMicrosecond);

void BM_StatsSaveMX_Tmpfs(benchmark::State& state) {
    StatsSave<monitors::MxMonitor>(state, "/dev/shm", 'C');
}
BENCHMARK(BM_StatsSaveMX_Tmpfs)->Unit(benchmark::kMicrosecond);

// The parts of a save: reading the file into its sections...
void BM_SettingsParse(benchmark::State& state) {
    StatsSetup s("");
    for (auto _ : state) {
        settings::IniFile ini(s.rt.SettingsPath());
        benchmark::DoNotOptimize(ini);
    }
}
BENCHMARK(BM_SettingsParse)->Unit(benchmark::kMicrosecond);

// ...and the floor any atomic save of that many bytes stands on: the same
// bytes to a new file, flushed to the disk, renamed over, folder flushed.
void AtomicWriteFloor(benchmark::State& state, const std::string& parent) {
    StatsSetup s(parent);
    const std::string target = s.rt.SettingsPath();
    const std::string tmp = target + ".floor";
    for (auto _ : state) {
        const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        bool ok = fd >= 0 &&
                  ::write(fd, s.text.data(), s.text.size()) == static_cast<ssize_t>(s.text.size());
        ok = ok && ::fsync(fd) == 0;
        ok = fd >= 0 && ::close(fd) == 0 && ok;
        ok = ok && ::rename(tmp.c_str(), target.c_str()) == 0;
        const int d = ::open(s.dir.Path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ok = ok && d >= 0 && ::fsync(d) == 0;
        if (d >= 0)
            ::close(d);
        if (!ok) {
            state.SkipWithError("atomic write failed");
            return;
        }
    }
}

void BM_AtomicWriteFloor_Disk(benchmark::State& state) {
    AtomicWriteFloor(state, "");
}
BENCHMARK(BM_AtomicWriteFloor_Disk)->Unit(benchmark::kMicrosecond);

void BM_AtomicWriteFloor_Tmpfs(benchmark::State& state) {
    AtomicWriteFloor(state, "/dev/shm");
}
BENCHMARK(BM_AtomicWriteFloor_Tmpfs)->Unit(benchmark::kMicrosecond);

} // namespace
