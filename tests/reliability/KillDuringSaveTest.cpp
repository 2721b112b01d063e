// A settings save killed with SIGKILL at random points: the file on disk is
// always exactly the content before or after a save, and the temporary files
// of killed saves do not pile up.

#include "Reliability.h"
#include "settings/IniFile.h"
#include "text/Text.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vector>

using namespace kestrano;
using namespace kestrano::reliability;

namespace {

// A settings file the size of a long-running installation's: many device
// sections with their day tables. `generation` changes every value.
void Fill(settings::IniFile& ini, int generation) {
    for (int dev = 0; dev < 22; ++dev) {
        const std::string days = "MX" + std::string(1, static_cast<char>('0' + dev)) + "-Days";
        for (int day = 1; day <= 31; ++day)
            ini.WriteString(days, text::TwoDigits(day),
                            text::IntText(generation) + ".5,1.25,0,20,12," +
                                text::IntText(day * dev));
    }
}

void SaveGeneration(const std::string& path, int generation) {
    settings::IniFile ini(path);
    Fill(ini, generation);
    ini.Save();
}

void SleepMicros(long us) {
    timespec t{us / 1000000, (us % 1000000) * 1000};
    while (::nanosleep(&t, &t) != 0 && errno == EINTR) {
    }
}

// How long a forked child takes here to start, make one save of
// `generation` and end (the median of five): slow under the sanitizers or a
// loaded machine, so the kills are spread by it rather than by a fixed span.
long ForkedSaveMicros(const std::string& path, int generation) {
    std::vector<long> took;
    for (int i = 0; i < 5; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        const pid_t child = ::fork();
        if (child == 0) {
            SaveGeneration(path, generation);
            ::_exit(0);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        took.push_back(static_cast<long>(std::chrono::duration_cast<std::chrono::microseconds>(
                                             std::chrono::steady_clock::now() - t0)
                                             .count()));
    }
    std::sort(took.begin(), took.end());
    return took[2];
}

} // namespace

TEST(KillDuringSave, FileIsAlwaysTheOldOrTheNewContent) {
    TempDir dir;
    const std::string path = dir / "solvik.ini";
    SaveGeneration(path, 1);
    const std::string odd = ReadBytes(path);
    SaveGeneration(path, 2);
    const std::string even = ReadBytes(path);
    ASSERT_NE(odd, even);
    ASSERT_GT(odd.size(), 16000u);

    std::mt19937 rng(20050120);
    // Up to a few saves' time, so that the kills land before, inside and
    // between saves. (The timing saves write the content already there.)
    const long save = ForkedSaveMicros(path, 2);
    ASSERT_EQ(ReadBytes(path), even);
    std::uniform_int_distribution<long> delay(0, std::max(8000L, 3 * save));
    int oldContent = 0;
    int newContent = 0;
    std::string before = even;
    int leftBehind = 0;
    for (int kill = 0; kill < 1000; ++kill) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The first save writes the other content, the next one back.
            for (int g = before == odd ? 2 : 1;; g = 3 - g)
                SaveGeneration(path, g);
        }
        SleepMicros(delay(rng));
        ASSERT_EQ(::kill(child, SIGKILL), 0);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status));

        const std::string now = ReadBytes(path);
        ASSERT_TRUE(now == odd || now == even) << "kill " << kill << ": " << now.size() << " bytes";
        (now == before ? oldContent : newContent) += 1;
        before = now;
        const settings::IniFile parsed(path);
        ASSERT_EQ(parsed.ReadSections().size(), 22u);

        // The killed save may leave its own temporary file; the saves after
        // it clear those of processes that are gone.
        const auto temps = NamesStartingWith(dir.Path(), "solvik.ini.tmp");
        ASSERT_LE(temps.size(), 1u) << "kill " << kill;
        leftBehind += static_cast<int>(temps.size());
    }
    // Both outcomes were reached, so the kills did land in different places.
    EXPECT_GT(oldContent, 0);
    EXPECT_GT(newContent, 0);
    RecordProperty("leftBehind", leftBehind);
    std::printf("kills: 1000, old content: %d, new content: %d, temporary file present: %d\n",
                oldContent, newContent, leftBehind);

    // A save by a live program removes what the last killed one left.
    SaveGeneration(path, 7);
    EXPECT_TRUE(NamesStartingWith(dir.Path(), "solvik.ini.tmp").empty());
}
