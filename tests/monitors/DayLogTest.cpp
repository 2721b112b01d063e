/*
 * Exercises a log that buffers stamped entries in memory and touches its file only when flushed.
 * Tests set the fake clock, add text or switch the log on and off, flush, and then compare the
 * file's bytes and the buffer's counts. Stamps count milliseconds from the log's construction, so
 * the clock has to be set before a log is created. The failure tests put an obstacle in the file's
 * place, check that the entries stay buffered, and in most cases remove it and flush again.
 */
#include "monitors/DayLog.h"

#include "Fakes.h"
#include "TempDir.h"
#include "text/Text.h"

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <stdexcept>
#include <string>
#include <sys/resource.h>
#include <vector>

namespace kestrano::monitors {
namespace {

namespace fs = std::filesystem;

const std::string kRecordA = "14:05,A,00,61,21,44,161,00,00,000,01,134,000,000,052";
const std::string kRecordB = "16:52,A,00,34,30,066,068,00,00,000,02,541,000,000,069";

// Gives an empty string for a file that cannot be opened as well as for an empty one, so a test
// that expects empty content has to check separately that the file exists.
std::string ReadAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteAll(const fs::path& p, const std::string& bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// Splits a file at CR LF; a final CR LF ends the last line.
std::vector<std::string> Lines(const std::string& bytes) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < bytes.size()) {
        const std::size_t end = bytes.find("\r\n", at);
        if (end == std::string::npos) {
            // The added mark makes an unterminated last line differ from the expected text, so a
            // missing CR LF fails the comparison instead of passing unseen.
            lines.push_back(bytes.substr(at) + "<no CR LF>");
            break;
        }
        lines.push_back(bytes.substr(at, end - at));
        at = end + 2;
    }
    return lines;
}

// What a flush threw, or "" when it did not.
std::string FlushError(DayLog& log) {
    // Only std::runtime_error becomes text. An exception of another kind goes on to the test
    // framework and fails the test.
    try {
        log.FlushBuffer();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "";
}

// Each test gets its own folder holding a "logs" folder, as a device window's
// log sits in.
class DayLogTest : public ::testing::Test {
  protected:
    // Only the folder is made, not the log file, so a test can tell whether a flush created it.
    // The tick of 5000 is the zero point for logs built before the clock moves on.
    void SetUp() override {
        logs = root / "logs";
        fs::create_directory(logs);
        file = logs / "A20040319.log";
        clock.SetTick(5000);
    }

    // Has to stay declared before root, which is initialised from its path; members are
    // initialised in the order of declaration.
    testing::TempDir tmp;
    const fs::path root = tmp.path();
    fs::path logs;
    fs::path file;
    fakes::FakeClock clock;
};

// The milliseconds are padded with zeros to seven digits and the point goes in after the fourth
// digit, whatever the length. Up to 9999999 this reads as seconds and thousandths, but 10000000
// gives 1000.0000, so longer stamps neither read as seconds nor sort as text.
TEST(DayLogStamp, SevenDigitsAtLeastWithPointAfterFourth) {
    const struct {
        std::uint32_t ms;
        const char* text;
    } cases[] = {
        {0, "0000.000"},         {5, "0000.005"},           {12345, "0012.345"},
        {999999, "0999.999"},    {1000000, "1000.000"},     {1234567, "1234.567"},
        {10000000, "1000.0000"}, {123456789, "1234.56789"}, {4294967295u, "4294.967295"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DayLog::StampText(c.ms), c.text) << c.ms;
}

TEST_F(DayLogTest, FlushWritesMarkersWithEmptyLinesAndRecordsAsGolden) {
    DayLog log(clock);
    log.SetFileName(file.string());
    log.SetAppend(true);
    log.SetEnabled(true); // already on: still marks
    clock.SetTick(5000 + 12345);
    log.AddText(kRecordA);
    clock.SetTick(5000 + 60005);
    log.SetEnabled(false);
    clock.SetTick(5000 + 60010);
    log.AddText("16:00,A,ignored while off");
    log.SetEnabled(false); // already off: no second marker
    clock.SetTick(5000 + 70000);
    log.SetEnabled(true);
    // Ten million milliseconds after creation the stamp has eight digits, so this record is
    // stamped 1000.0000 and not 10000.000.
    clock.SetTick(5000 + 10000000);
    log.AddText(kRecordB);

    ASSERT_EQ(FlushError(log), "");
    const std::string golden =
        ReadAll(fs::path(KESTRANO_SOURCE_DIR) / "tests/monitors/golden/daylog-switched.log");
    // A golden file that is missing reads as an empty string; stopping here gives a clear failure
    // before the comparison.
    ASSERT_FALSE(golden.empty());
    EXPECT_EQ(ReadAll(file), golden);
    EXPECT_EQ(log.BufferedEntries(), 0u);
    EXPECT_EQ(log.BufferedBytes(), 0u);
}

TEST_F(DayLogTest, StampWrapsAtThirtyTwoBits) {
    clock.SetTick(0x1FFFFFFF0ull); // low 32 bits 0xFFFFFFF0
    DayLog log(clock);
    log.SetFileName(file.string());
    // From 0xFFFFFFF0 it is 16 ticks to the wrap and 5 more after it, so the stamp is 21 ms.
    // Subtracting the low halves without wrapping would give a negative or huge number.
    clock.SetTick(0x200000005ull);
    log.AddText("x");
    ASSERT_EQ(FlushError(log), "");
    EXPECT_EQ(ReadAll(file), "0000.021 : x\r\n");
}

TEST_F(DayLogTest, FlushAppendsToOrReplacesTheFileAndCreatesAMissingOne) {
    const struct {
        const char* name;
        bool existing;
        bool append;
        bool addLine;
        std::string expected;
    } cases[] = {
        {"empty buffer creates the file", false, true, false, ""},
        {"empty buffer leaves an old file", true, true, false, "old\r\n"},
        {"append extends", true, true, true, "old\r\n0000.007 : line\r\n"},
        {"append creates", false, true, true, "0000.007 : line\r\n"},
        {"no append replaces", true, false, true, "0000.007 : line\r\n"},
        {"no append creates", false, false, true, "0000.007 : line\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(file);
        if (c.existing)
            WriteAll(file, "old\r\n");
        // Set back for each case, as the log takes its zero point at construction; 5007 then gives
        // the stamp 0000.007 in every row.
        clock.SetTick(5000);
        DayLog log(clock);
        log.SetFileName(file.string());
        log.SetAppend(c.append);
        clock.SetTick(5007);
        if (c.addLine)
            log.AddText("line");
        ASSERT_EQ(FlushError(log), "");
        ASSERT_TRUE(fs::is_regular_file(file));
        EXPECT_EQ(ReadAll(file), c.expected);
    }
}

TEST_F(DayLogTest, WrittenEntriesLeaveTheBufferAndAreNotWrittenTwice) {
    // Append mode is not set here, so the test also relies on a new log extending its file: the
    // second flush has to keep the first line.
    DayLog log(clock);
    log.SetFileName(file.string());
    log.AddText("first");
    ASSERT_EQ(FlushError(log), "");
    clock.SetTick(6000);
    log.AddText("second");
    ASSERT_EQ(FlushError(log), "");
    // The buffer is empty by now, so this flush must add nothing.
    ASSERT_EQ(FlushError(log), "");
    EXPECT_EQ(ReadAll(file), "0000.000 : first\r\n0001.000 : second\r\n");
}

TEST_F(DayLogTest, RenamingDoesNotFlushAndTheBufferGoesToTheNewName) {
    DayLog log(clock);
    log.SetFileName(file.string());
    log.AddText("23:59,A,late line");
    const fs::path next = logs / "A20040320.log";
    // The file name is looked up at the flush, not when an entry is added. The late line therefore
    // lands in the next day's file, and the old name never comes into being.
    log.SetFileName(next.string());
    log.SetEnabled(true);
    ASSERT_EQ(FlushError(log), "");
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(Lines(ReadAll(next)), (std::vector<std::string>{
                                        "0000.000 : 23:59,A,late line",
                                        "0000.000 : **** Logging Enabled",
                                        "",
                                    }));
}

TEST_F(DayLogTest, LogWithoutFlushOrSwitchedOffLeavesNoFile) {
    {
        // Switching off leaves a marker in this buffer, so both logs hold something when the block
        // ends. Destroying them must not write it.
        DayLog off(clock);
        off.SetFileName(file.string());
        off.SetEnabled(false);
        off.AddText(kRecordA);
        DayLog neverFlushed(clock);
        neverFlushed.SetFileName((logs / "B20040319.log").string());
        neverFlushed.AddText(kRecordA);
    }
    EXPECT_TRUE(fs::is_empty(logs));
}

TEST_F(DayLogTest, DisabledLogKeepsItsEntriesUntilSwitchedOnAndFlushed) {
    DayLog log(clock);
    log.SetFileName(file.string());
    log.AddText(kRecordA);
    log.SetEnabled(false);
    log.AddText(kRecordB);
    // The two are the first record and the marker for switching off; the second record came while
    // the log was off and is not kept.
    EXPECT_EQ(log.BufferedEntries(), 2u);
    EXPECT_FALSE(fs::exists(file));

    log.SetEnabled(true);
    ASSERT_EQ(FlushError(log), "");
    EXPECT_EQ(Lines(ReadAll(file)), (std::vector<std::string>{
                                        "0000.000 : " + kRecordA,
                                        "0000.000 : **** Logging Disabled",
                                        "",
                                        "0000.000 : **** Logging Enabled",
                                        "",
                                    }));
}

// Each fault keeps every entry; once the fault is gone the next flush writes
// them all, once.
TEST_F(DayLogTest, FailedFlushReportsTheFileAndKeepsEveryEntry) {
    const struct {
        const char* name;
        bool append;
        // With true, create_directories makes the logs folder and a directory bearing the log's
        // own name. Append mode then reports that it cannot open what is there, while the other
        // mode reports a failed creation.
        bool directoryInPlace; // else the logs folder is missing
        const char* message;
    } cases[] = {
        {"logs folder missing", true, false, "Cannot create file "},
        {"logs folder missing, no append", false, false, "Cannot create file "},
        {"directory in the file's place", true, true, "Cannot open file "},
        {"directory in the file's place, no append", false, true, "Cannot create file "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(logs);
        if (c.directoryInPlace)
            fs::create_directories(file);
        DayLog log(clock);
        log.SetFileName(file.string());
        log.SetAppend(c.append);
        log.AddText(kRecordA);
        log.SetEnabled(true);

        EXPECT_EQ(FlushError(log), c.message + file.string());
        EXPECT_EQ(log.BufferedEntries(), 2u);
        // An entry costs 20 bytes plus its text, and a marker costs the 20 alone: 20 + 52 + 20 =
        // 92 here.
        EXPECT_EQ(log.BufferedBytes(), 20 + kRecordA.size() + 20);

        if (c.directoryInPlace)
            fs::remove(file);
        else
            fs::create_directory(logs);
        // The same log object is flushed again with nothing added, so whatever reaches the file
        // was kept from the failed attempt.
        ASSERT_EQ(FlushError(log), "");
        EXPECT_EQ(Lines(ReadAll(file)), (std::vector<std::string>{
                                            "0000.000 : " + kRecordA,
                                            "0000.000 : **** Logging Enabled",
                                            "",
                                        }));
    }
}

// Caps the size of files this process writes, so that a write stops part way.
class FileSizeCap {
  public:
    explicit FileSizeCap(rlim_t bytes) {
        // By default SIGXFSZ ends the process when a write passes the limit. With the signal
        // ignored, the write fails with an error that the log can report.
        oldHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &old_);
        rlimit cap = old_;
        // Only the soft limit is lowered. The hard limit stays as it was, so the destructor can
        // raise the soft one again without special rights.
        cap.rlim_cur = bytes;
        ok_ = ::setrlimit(RLIMIT_FSIZE, &cap) == 0;
    }
    // The limit is lifted before the signal handler is put back, so no write can meet the cap with
    // the default handler in force.
    ~FileSizeCap() {
        ::setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, oldHandler_);
    }
    // A copy would restore the limit and the handler a second time, perhaps while another cap is
    // in force.
    FileSizeCap(const FileSizeCap&) = delete;
    FileSizeCap& operator=(const FileSizeCap&) = delete;
    bool ok() const { return ok_; }

  private:
    rlimit old_{};
    void (*oldHandler_)(int) = SIG_DFL;
    bool ok_ = false;
};

TEST_F(DayLogTest, WriteStoppedPartWayLeavesTheFileAsItWas) {
    WriteAll(file, "old\r\n");
    DayLog log(clock);
    log.SetFileName(file.string());
    for (int i = 0; i < 10; ++i)
        log.AddText(kRecordA);
    {
        // The old line takes 5 bytes and each new one 11 + 52 + 2 = 65, so the first ends at 70
        // and the second would end at 135, past the cap. The cap holds for the whole process and
        // goes with this block, before the flush that has to succeed.
        FileSizeCap cap(100); // room for the old line and one new line
        ASSERT_TRUE(cap.ok());
        EXPECT_EQ(FlushError(log), "Cannot write file " + file.string());
    }
    EXPECT_EQ(ReadAll(file), "old\r\n");
    EXPECT_EQ(log.BufferedEntries(), 10u);

    ASSERT_EQ(FlushError(log), "");
    // Eleven lines are the old one and the ten entries, each written once; anything left by the
    // stopped write would show up as an extra or broken line.
    std::vector<std::string> expected(11, "0000.000 : " + kRecordA);
    expected[0] = "old";
    EXPECT_EQ(Lines(ReadAll(file)), expected);
}

TEST_F(DayLogTest, FailingFlushesKeepOnlyTheNewestEntriesThatFit) {
    fs::remove_all(logs);
    DayLog log(clock);
    log.SetFileName(file.string());
    // 1000 lines of 52 characters take 72 bytes each; 910 of them fit into
    // 65535 bytes (910 * 72 = 65520, one more is 65592), so line 90 is the
    // oldest kept.
    auto line = [](int i) {
        const std::string hhmm = text::TwoDigits(i / 60) + ":" + text::TwoDigits(i % 60);
        return hhmm + ",A,00,61,21,44,161,00,00,000,01,134,000,000,052";
    };
    for (int i = 0; i < 1000; ++i) {
        clock.SetTick(5000 + static_cast<std::uint64_t>(i) * 60000);
        log.AddText(line(i));
        if (i % 10 == 9) {
            ASSERT_EQ(FlushError(log), "Cannot create file " + file.string()) << i;
            // The count grows with the lines until 910 and then stays there, since each new line
            // pushes out one of the same size. Failed flushes in between must neither drop nor
            // double an entry.
            ASSERT_EQ(log.BufferedEntries(), std::min<std::size_t>(i + 1, 910)) << i;
        }
    }
    EXPECT_EQ(log.BufferedBytes(), 910u * 72u);

    fs::create_directory(logs);
    ASSERT_EQ(FlushError(log), "");
    const std::vector<std::string> lines = Lines(ReadAll(file));
    ASSERT_EQ(lines.size(), 910u);
    EXPECT_EQ(lines.front(), "5400.000 : " + line(90)); // 90 minutes after creation
    for (std::size_t k = 0; k < lines.size(); ++k) {
        const std::size_t sep = lines[k].find(" : ");
        ASSERT_NE(sep, std::string::npos) << k;
        ASSERT_EQ(lines[k].substr(sep + 3), line(90 + static_cast<int>(k))) << k;
    }
}

TEST_F(DayLogTest, MarkersTakeTwentyBytesAndTheRingFillsToExactly65535) {
    // No file name is needed, as this test only looks at the buffer's counts and never flushes.
    DayLog log(clock);
    for (int i = 0; i < 3300; ++i)
        log.SetEnabled(true);
    // 3276 * 20 = 65520; one more would be 65540.
    EXPECT_EQ(log.BufferedEntries(), 3276u);
    EXPECT_EQ(log.BufferedBytes(), 65520u);

    // 35 bytes need one marker out: 65500 + 35 fills the ring to the byte.
    log.AddText(std::string(15, 't'));
    EXPECT_EQ(log.BufferedEntries(), 3276u);
    EXPECT_EQ(log.BufferedBytes(), 65535u);
}

TEST_F(DayLogTest, EntryTooBigForTheEmptyRingIsDroppedAlone) {
    const struct {
        std::size_t length;
        bool kept;
    } cases[] = {{65515, true}, {65516, false}, {200000, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        fs::remove(file);
        DayLog log(clock);
        log.SetFileName(file.string());
        // Shows which way the big entry went: it is pushed out when the big one fits, and must
        // survive when the big one is refused, so the size has to be checked before room is made.
        log.AddText("small");
        log.AddText(std::string(c.length, 'x'));
        ASSERT_EQ(FlushError(log), "");
        const std::string big = "0000.000 : " + std::string(c.length, 'x') + "\r\n";
        // A big entry that fits pushes everything else out.
        EXPECT_EQ(ReadAll(file), c.kept ? big : "0000.000 : small\r\n");
    }
}

// A link planted in the log's place is never written through, in append
// mode or not: the flush fails naming the file, the link's target is
// untouched and every entry stays for the next flush.
TEST_F(DayLogTest, APlantedLinkInTheLogsPlaceIsNotFollowed) {
    const fs::path victim = root / "victim";
    for (const bool append : {true, false}) {
        SCOPED_TRACE(append ? "append" : "no append");
        WriteAll(victim, "keep me");
        // Removes the link left by the previous round, not its target; create_symlink fails if the
        // name is still taken.
        fs::remove(file);
        fs::create_symlink(victim, file);
        DayLog log(clock);
        log.SetFileName(file.string());
        log.SetAppend(append);
        log.AddText(kRecordA);
        EXPECT_EQ(FlushError(log),
                  (append ? "Cannot open file " : "Cannot create file ") + file.string());
        EXPECT_EQ(ReadAll(victim), "keep me");
        // The link itself must also remain, so a flush may not get round it by replacing it with a
        // new file.
        EXPECT_TRUE(fs::is_symlink(file));
        EXPECT_EQ(log.BufferedEntries(), 1u);
    }
}

} // namespace
} // namespace kestrano::monitors
