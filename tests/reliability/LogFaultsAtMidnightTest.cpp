// Log faults around the day's close: a logs folder that goes away in minute
// 23:58, a link planted at one device's new log, a FIFO in a log's place.
// The day closes and the new one starts on time whatever the logs do, each
// failure is reported once, and the lines reach their own day's file when
// it can be written again.

#include "Fakes.h"
#include "Reliability.h"
#include "acquisition/Sources.h"
#include "main/MainController.h"
#include "monitors/MxMonitor.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

using namespace kestrano;
using namespace kestrano::reliability;

namespace {

class LogFaultsAtMidnightTest : public ::testing::Test {
  protected:
    void SetUp() override {
        WriteBytes(app / "solvik.ini", "[General]\r\nSingleLine=0\r\nFile=0\r\nStream=1\r\n"
                                       "[Logging]\r\nEnabled=1\r\n");
        fs::create_directory(app / "logs");
        platform.clockValue.Set({2005, 1, 31, 23, 50, 0, 0});
        main = std::make_unique<main::MainController>(platform, app.string(), nullptr);
        main->Guarded([&] { main->FormCreate(); });
        ASSERT_EQ(platform.serialLines.size(), 1u);
    }
    // A record of each of the MXs "B" and "C" every second for `seconds`.
    void Run(int seconds) {
        for (int i = 0; i < seconds; ++i) {
            for (const std::string text : {"B,00,20,21,44,161,00,00,000,01,134,000,000,",
                                           "C,00,20,21,44,161,00,00,000,01,134,000,000,"})
                platform.serialLines[0]->Deliver(text + acquisition::RecordSource::Checksum(text));
            platform.clockValue.Advance(1000);
        }
    }
    const monitors::MxMonitor& Mx(char address) const {
        return dynamic_cast<const monitors::MxMonitor&>(*main->Device(address));
    }
    std::string Log(const std::string& name) const { return ReadBytes(app / "logs" / name); }

    TempDir tmp;
    const fs::path app = tmp.Path();
    fakes::FakePlatform platform;
    std::unique_ptr<main::MainController> main;
};

} // namespace

TEST_F(LogFaultsAtMidnightTest, AMissingLogsFolderAtTheCloseStopsNoDevice) {
    Run(8 * 60 + 30); // to 23:58:30
    fs::remove_all(app / "logs");
    Run(90 + 5 * 60); // to 00:05
    // The day closed and the new one started, counting.
    const monitors::MxMonitor& b = Mx('B');
    EXPECT_EQ(b.Month(), 2);
    EXPECT_EQ(b.Day(), 1);
    EXPECT_NEAR(b.Values().chargerKwh, 300 * 20 * 13.4 / main->rt.energyDivisor, 1e-9);
    const settings::IniFile ini((app / "solvik.ini").string());
    EXPECT_TRUE(ini.ValueExists("MXB-Days", "31"));
    EXPECT_EQ(ini.ReadInteger("MXB-thisMonth", "day", 0), 31);
    // Each file's failure once: the 23:59 flush into the old day's file and
    // the 00:00 flush into the new one's, for each device, and January's
    // average day written on the 1st.
    const std::string logs = (app / "logs").string() + "/";
    std::vector<std::string> want;
    for (const char* d : {"B", "C"})
        for (const char* date : {"200501", "20050131", "20050201"})
            want.push_back("Cannot create file " + logs + d + date + ".log");
    std::vector<std::string> got = platform.messageSink.errors;
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, want);

    fs::create_directory(app / "logs");
    Run(5 * 60 + 30); // to 00:10:30, past the 00:10 flush
    EXPECT_EQ(platform.messageSink.errors.size(), 6u);
    // The old day's lines in the old day's file, from its last flush at
    // 23:50 on; the new file begins with 23:59.
    const std::string old = Log("B20050131.log");
    for (int m = 50; m <= 58; ++m)
        EXPECT_NE(old.find(" : 23:" + std::to_string(m) + ",B,"), std::string::npos) << m;
    EXPECT_EQ(old.find(" : 23:59,B,"), std::string::npos);
    const std::string fresh = Log("B20050201.log");
    EXPECT_EQ(fresh.find(" : 23:59,B,"), fresh.find(" : "));
    for (int m = 0; m <= 9; ++m)
        EXPECT_NE(fresh.find(" : 00:0" + std::to_string(m) + ",B,"), std::string::npos) << m;
}

// A link planted at one device's new log: that log is not written, said
// once; its day closes and counts, and the device beside it is untouched.
TEST_F(LogFaultsAtMidnightTest, APlantedLinkCostsOnlyThatLog) {
    WriteBytes(app / "victim", "keep");
    fs::create_symlink(app / "victim", app / "logs" / "C20050201.log");
    Run(10 * 60 + 25 * 60); // to 00:25
    EXPECT_EQ(platform.messageSink.errors,
              (std::vector<std::string>{"Cannot open file " + (app / "logs").string() +
                                        "/C20050201.log"}));
    EXPECT_EQ(ReadBytes(app / "victim"), "keep");
    for (const char c : {'B', 'C'}) {
        SCOPED_TRACE(c);
        EXPECT_EQ(Mx(c).Day(), 1);
        EXPECT_NEAR(Mx(c).Values().chargerKwh, 25 * 60 * 20 * 13.4 / main->rt.energyDivisor, 1e-9);
    }
    EXPECT_NE(Log("B20050201.log").find(" : 00:19,B,"), std::string::npos);
    EXPECT_NE(Log("C20050131.log").find(" : 23:58,C,"), std::string::npos);
}

// A FIFO in place of a day log (nobody reading it, or somebody) is refused
// at once: opening it never waits for its other end.
TEST_F(LogFaultsAtMidnightTest, AFifoInALogsPlaceIsRefusedWithoutWaiting) {
    ASSERT_EQ(::mkfifo((app / "logs" / "B20050131.log").c_str(), 0600), 0);
    Run(11 * 60); // to 00:01, flushes at 23:50, 23:59 and 00:00
    const std::string fifo = (app / "logs").string() + "/B20050131.log";
    EXPECT_EQ(platform.messageSink.errors, (std::vector<std::string>{"Not a regular file: " + fifo,
                                                                     "Cannot open file " + fifo}));
    EXPECT_EQ(Mx('B').Day(), 1);
    EXPECT_NE(Log("B20050201.log").find(" : 23:59,B,"), std::string::npos);
}
