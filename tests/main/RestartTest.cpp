// A restart during the day goes on from what was saved: with logging on or
// off, after a clean shutdown or a kill between a save and a flush. The test
// works out the day's energy from the records it sent: the saved value (to
// 0.1 kWh) and the replayed log lines (one a minute) each give a floor, the
// larger wins, and the records after the restart add to it.

#include "Fakes.h"
#include "TempDir.h"
#include "main/MainController.h"
#include "monitors/MxMonitor.h"
#include "settings/IniFile.h"
#include "text/Text.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <string>

namespace kestrano {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::WriteBytes;

constexpr int kAmps = 60;
constexpr double kVolts = 13.0;
const std::string kLine = "A,00,60,10,50,20,00,00,000,01,130,000,000,052";
constexpr double kPerRecord = kAmps * kVolts / 3600000.0; // one record a second
constexpr double kPerLine = kAmps * kVolts / 60000.0;     // one log line a minute

struct RestartCase {
    const char* name;
    bool logging;
    bool kill; // the folder as it was at the kill, nothing flushed or saved after
};
void PrintTo(const RestartCase& c, std::ostream* os) {
    *os << c.name;
}

class RestartTest : public ::testing::TestWithParam<RestartCase> {
  protected:
    void Settings(const fs::path& d, bool logging) {
        fs::create_directories(d / "logs");
        WriteBytes(d / "solvik.ini", std::string("[General]\r\nSingleLine=0\r\nFile=0\r\nStream=1"
                                                 "\r\n[Logging]\r\nEnabled=") +
                                         (logging ? "1" : "0") + "\r\n");
    }
    std::unique_ptr<MainController> Start(const fs::path& d) {
        auto m = std::make_unique<MainController>(platform, d.string(), nullptr);
        m->Guarded([&] { m->FormCreate(); });
        return m;
    }
    // One record a second from h:m:00 up to, not including, the end.
    void Run(MainController& m, int h, int mFrom, int mTo) {
        for (int t = (h * 60 + mFrom) * 60; t < (h * 60 + mTo) * 60; ++t) {
            platform.clockValue.SetTime(t / 3600, t / 60 % 60, t % 60);
            m.DispatchRecord(kLine);
        }
    }
    static double SavedCc(const fs::path& d) {
        return IniFile((d / "solvik.ini").string()).ReadFloat("MXA-today", "ccKwh", 0.0);
    }
    static int LoggedLines(const fs::path& d) {
        std::ifstream in(d / "logs" / "A20040319.log");
        std::string line;
        int n = 0;
        while (std::getline(in, line))
            n += line.find(",A,") != std::string::npos;
        return n;
    }

    TempDir tmp1, tmp2;
    fakes::FakePlatform platform;
};

TEST_P(RestartTest, TheDayGoesOnFromWhatWasSaved) {
    const RestartCase& c = GetParam();
    platform.clockValue.Set({2004, 3, 19, 9, 50, 0, 0});
    Settings(tmp1.path(), c.logging);
    auto first = Start(tmp1.path());
    Run(*first, 9, 50, 68); // to 10:07:59; saved at 10:05:45, flushed at 10:00:15
    fs::path dir = tmp1.path();
    if (c.kill) {
        fs::copy(tmp1.path(), tmp2.path(), fs::copy_options::recursive);
        dir = tmp2.path();
    }
    first->ShutDown();
    first.reset();

    // What the folder holds at the restart, from the records sent.
    const int savedRecords = c.kill ? 15 * 60 + 45 : 18 * 60; // a save comes before its record
    const double saved = RoundTenth(savedRecords * kPerRecord);
    ASSERT_NEAR(SavedCc(dir), saved, 1e-9);
    const int lines = !c.logging ? 0 : c.kill ? 10 : 18;
    ASSERT_EQ(LoggedLines(dir), lines);
    const double floor = std::max(saved, lines * kPerLine);

    platform.clockValue.SetTime(10, 8, 0);
    auto second = Start(dir);
    Run(*second, 10, 8, 20);
    auto* w = dynamic_cast<MxMonitor*>(second->Device('A'));
    ASSERT_NE(w, nullptr);
    EXPECT_NEAR(w->Values().chargerKwh, floor + 12 * 60 * kPerRecord, 1e-9);
    EXPECT_EQ(w->Values().chargerAmpsMax, kAmps);
    second->ShutDown();
    EXPECT_NEAR(SavedCc(dir), RoundTenth(floor + 12 * 60 * kPerRecord), 1e-9);
}

INSTANTIATE_TEST_SUITE_P(Restarts, RestartTest,
                         ::testing::Values(RestartCase{"LoggingOff", false, false},
                                           RestartCase{"LoggingOn", true, false},
                                           RestartCase{"KillLoggingOff", false, true},
                                           RestartCase{"KillBetweenSaveAndFlush", true, true}),
                         [](const auto& p) { return std::string(p.param.name); });

// Today's log opens with the day before's last lines and has no 00:00 line:
// they are not part of today.
TEST_F(RestartTest, TheDayBeforesLinesAtTheHeadOfTodaysLogDoNotCount) {
    platform.clockValue.Set({2004, 3, 19, 8, 5, 0, 0});
    Settings(tmp1.path(), true);
    WriteBytes(tmp1.path() / "logs" / "A20040319.log",
               "0000.001 : 23:59,A,00,40,10,50,20,00,00,000,01,130,000,000,052\r\n"
               "0000.002 : 23:59,A,00,40,10,50,20,00,00,000,01,130,000,000,052\r\n"
               "0000.003 : **** Logging Enabled\r\n\r\n"
               "0001.000 : 08:00,A,00,10,10,50,20,00,00,000,01,130,000,000,052\r\n");
    auto m = Start(tmp1.path());
    platform.clockValue.SetTime(8, 5, 1);
    m->DispatchRecord("A,00,05,10,50,20,00,00,000,01,130,000,000,052");
    auto* w = dynamic_cast<MxMonitor*>(m->Device('A'));
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->Values().chargerAmpsMax, 10);
    EXPECT_NEAR(w->Values().chargerKwh, 10 * kVolts / 60000.0 + 5 * kVolts / 3600000.0, 1e-12);
}

} // namespace
} // namespace kestrano
