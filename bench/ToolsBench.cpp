// The history tools over years of logs, each next to a baseline that reads
// the same files line by line and does nothing with them, measured in the
// same run.

#if KESTRANO_BENCH_HAS_K_TOOLS

#include "BenchData.h"
#include "Fakes.h"
#include "history/LogReplay.h"
#include "text/Text.h"
#include "tools/AverageDayModel.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>
#if __has_include("tools/RecoverModel.h")
#include "tools/RecoverModel.h"
// Without the header the name stays undefined, which #if reads as 0, and the recovery benchmarks
// drop out.
#define KESTRANO_BENCH_RECOVER 1
#endif

using namespace kestrano;

namespace {

// Lines and bytes of the files, read with getline into one buffer.
std::size_t ReadLines(const std::vector<std::string>& files, std::size_t& bytes) {
    // The byte count is added to what the caller passes in, so callers set it to 0 first. A file
    // that does not open is skipped and shows only as a lower line count.
    std::size_t lines = 0;
    // getline allocates this buffer and grows it as needed. It is kept from file to file and freed
    // once at the end.
    char* buf = nullptr;
    std::size_t cap = 0;
    for (const std::string& name : files) {
        std::FILE* f = std::fopen(name.c_str(), "rb");
        if (f == nullptr)
            continue;
        ssize_t n = 0;
        // The length includes the line ending; -1 marks the end of the file or an error.
        while ((n = ::getline(&buf, &cap, f)) >= 0) {
            ++lines;
            bytes += static_cast<std::size_t>(n);
        }
        std::fclose(f);
    }
    std::free(buf);
    return lines;
}

// A month of one MX controller's day logs, with the "-Days" table that lets
// every day take part.
struct MonthSetup {
    MonthSetup() {
        bench::WriteFile(dir.Path() + "/solvik.ini", bench::SettingsText(10));
        const std::string log = bench::DayLogText('A');
        for (int d = 1; d <= 31; ++d) {
            // The names run from A20040301.log to A20040331.log, all with the same text.
            files.push_back(dir.Logs() + "A200403" + text::TwoDigits(d) + ".log");
            bench::WriteFile(files.back(), log);
        }
        rt.appDir = dir.Path() + "/";
        // As in the program, whose main window keeps one for all saves.
        rt.settingsCache = &cache;
        // On 1 April the whole of March is in the past.
        clock.Set({2004, 4, 1, 0, 0, 15, 0});
    }
    bench::TempFolder dir;
    std::vector<std::string> files;
    // rt points at this member, so a copied setup would point into the old one; the non-copyable
    // folder rules such copies out.
    settings::SettingsCache cache;
    settings::RunTime rt;
    fakes::FakeClock clock;
    fakes::RecordingMessages messages;
};

void BM_AverageDayMonth(benchmark::State& state) {
    MonthSetup s;
    tools::AverageDayModel dlg(s.rt, s.clock, s.messages);
    dlg.SetAppDir(s.rt.appDir);
    for (auto _ : state)
        dlg.RunMonthAverage('A', 2004, 3);
    // An average over fewer days would look fast for work it did not do, so it is reported as an
    // error. The check sees the last round's count.
    if (dlg.daysAveraged != 31)
        state.SkipWithError("not every day was averaged");
    state.counters["days"] = dlg.daysAveraged;
    // Both benchmarks of the pair count 31 * 1440 = 44640 records a round, so their rates compare
    // directly.
    state.SetItemsProcessed(state.iterations() * 31 * 1440);
}
BENCHMARK(BM_AverageDayMonth)->Unit(benchmark::kMillisecond);

void BM_AverageDayMonth_ReadBaseline(benchmark::State& state) {
    MonthSetup s;
    std::size_t lines = 0;
    for (auto _ : state) {
        std::size_t bytes = 0;
        lines = ReadLines(s.files, bytes);
        benchmark::DoNotOptimize(bytes);
    }
    // This is a little above the item count: each log also has its marker and an empty line, so 31
    // * 1442 = 44702.
    state.counters["lines"] = static_cast<double>(lines);
    state.SetItemsProcessed(state.iterations() * 31 * 1440);
}
BENCHMARK(BM_AverageDayMonth_ReadBaseline)->Unit(benchmark::kMillisecond);

#if KESTRANO_BENCH_RECOVER
// Ten years of one MX controller's day logs (3650 files, 5.3 million lines),
// made once for both benchmarks of the pair.
struct DecadeSetup {
    DecadeSetup() {
        // Zero years leaves out the month archives but keeps the general and device sections.
        bench::WriteFile(dir.Path() + "/solvik.ini", bench::SettingsText(0));
        const std::string log = bench::DayLogText('B');
        // These ten years hold 3652 days, with 29 February in 1996 and 2000. The cap of 3650 files
        // therefore leaves out the last two days of December 2003.
        for (int y = 1994; y < 2004; ++y)
            for (int m = 1; m <= 12; ++m)
                for (int d = 1; d <= fakes::DaysInMonth(y, m) && files.size() < 3650; ++d) {
                    files.push_back(dir.Logs() + "B" + text::IntText(y) + text::TwoDigits(m) +
                                    text::TwoDigits(d) + ".log");
                    bench::WriteFile(files.back(), log);
                }
        rt.appDir = dir.Path() + "/";
    }
    bench::TempFolder dir;
    std::vector<std::string> files;
    settings::SettingsCache cache;
    settings::RunTime rt;
};

DecadeSetup& Decade() {
    // Built on the first call, which both benchmarks make before their timed loop, so writing the
    // logs is not measured. The folder lasts until the program exits.
    static DecadeSetup d;
    return d;
}

void BM_Recover10Years(benchmark::State& state) {
    DecadeSetup& s = Decade();
    fakes::RecordingMessages messages;
    for (auto _ : state) {
        state.PauseTiming();
        // Every round starts from the same settings file, whatever the round before left in it.
        bench::WriteFile(s.dir.Path() + "/solvik.ini", bench::SettingsText(0));
        tools::RecoverModel dlg(s.rt, messages);
        dlg.SetAppDir(s.rt.appDir);
        // Takes the place of a user's choice in the device list: one entry, selected by its index,
        // before the button handler runs.
        dlg.deviceBox.items = {history::DeviceItem('B')};
        dlg.deviceBox.itemIndex = 0;
        state.ResumeTiming();
        dlg.processBtnClick();
        state.PauseTiming();
        state.counters["files"] = static_cast<double>(dlg.fileList.size());
        state.ResumeTiming();
    }
    // The messages object outlives the rounds, so a message from any of them marks the whole run
    // as failed.
    if (!messages.errors.empty() || !messages.messages.empty())
        state.SkipWithError("the recovery reported a message");
    // That is 5256000 records a round, the same count as in the baseline.
    state.SetItemsProcessed(state.iterations() * 3650 * 1440);
}
// A fixed count of three keeps the library from choosing the number of rounds by elapsed time.
BENCHMARK(BM_Recover10Years)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_Recover10Years_ReadBaseline(benchmark::State& state) {
    DecadeSetup& s = Decade();
    std::size_t lines = 0;
    for (auto _ : state) {
        std::size_t bytes = 0;
        lines = ReadLines(s.files, bytes);
        benchmark::DoNotOptimize(bytes);
    }
    // With the two extra lines of each log this comes to 3650 * 1442 = 5263300 when every file
    // opens.
    state.counters["lines"] = static_cast<double>(lines);
    state.SetItemsProcessed(state.iterations() * 3650 * 1440);
}
BENCHMARK(BM_Recover10Years_ReadBaseline)->Unit(benchmark::kMillisecond)->Iterations(3);
#endif

} // namespace

#endif
