// A day log with torn lines, as a power cut leaves it: a line cut short and
// padded with NULs, the lines the restart appended right after the NULs, and
// a torn tail. Every reader passes the torn lines over, says which file and
// line, and reads the rest, and the days after it, in full.

#include "LogReplayFixture.h"
#include "history/History.h"
#include "monitors/MonitorFactory.h"
#include "monitors/MxMonitor.h"
#include "settings/IniFile.h"

#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace kestrano::tools {
namespace {

using testing::LogReplayFixture;

const std::string kRecord = "A,00,10,10,50,20,00,00,000,01,130,000,000,";

std::string Line(const std::string& stamp, const std::string& time) {
    return stamp + " : " + time + "," + kRecord + acquisition::RecordSource::Checksum(kRecord) +
           "\r\n";
}

class TornLinesTest : public LogReplayFixture {
  protected:
    void SetUp() override {
        LogReplayFixture::SetUp();
        const std::string nuls(4096, '\0');
        // Line 3 is cut at "1" and the restart's first line follows the
        // NULs; line 5, the last, is cut too.
        torn = LogPath("A20040305.log");
        WriteText(torn, Line("0001.000", "10:00") + Line("0061.000", "10:01") +
                            "0121.000 : 10:02,A,00,1" + nuls + Line("0001.000", "10:03") +
                            Line("0061.000", "10:04") + "0121.000 : 10:05,A,0" + nuls);
        WriteLog("A20040306.log", {{"10:00", kRecord}, {"10:01", kRecord}});
        WriteDays('A', {{"05", "2.2,1,50,10,10"}, {"06", "2.2,1,50,10,10"}});
    }
    std::vector<std::string> Expected() const {
        return {"Skipped the torn line 3 of " + torn + ": '0121.000 : 10:02,A,00,1'",
                "Skipped the torn line 5 of " + torn + ": '0121.000 : 10:05,A,0'"};
    }
    history::HistoryReport Report() {
        history::HistoryReport r;
        r.warning = [this](const std::string& t) { warnings.push_back(t); };
        r.message = [this](const std::string& t) { messages.push_back(t); };
        return r;
    }

    std::string torn;
    std::vector<std::string> warnings, messages;
};

TEST_F(TornLinesTest, RecoveryRebuildsEveryDay) {
    history::RecoverStatistics(rt.appDir, 'A', Report());
    EXPECT_EQ(warnings, Expected());
    EXPECT_TRUE(messages.empty());
    const settings::IniFile ini(rt.SettingsPath());
    // The energy from midnight to 10:00 (the trapezoid from nothing) and the
    // whole lines' minutes after it.
    EXPECT_EQ(ini.ReadString("MXA-Days", "05", ""), "2,0.7,50,10,10");
    EXPECT_EQ(ini.ReadString("MXA-Days", "06", ""), "2,0.7,50,10,10");
    EXPECT_EQ(ini.ReadInteger("MXA-today", "day", 0), 6);
}

TEST_F(TornLinesTest, PriorDayReplaysTheWholeDay) {
    std::unique_ptr<monitors::DeviceMonitor> window;
    ASSERT_TRUE(history::ReplayPriorDay(rt, clock, 'A', {2004, 3, 5}, window, Report()));
    EXPECT_EQ(warnings, Expected());
    const auto& mx = dynamic_cast<const monitors::MxMonitor&>(*window);
    // The four whole lines, each a minute of 10 A at 13.0 V.
    EXPECT_NEAR(mx.Values().chargerKwh, 4 * 130.0 / 60000.0, 1e-12);
    history::DisposeViewerAtExit(window);
}

TEST_F(TornLinesTest, LogTextReplayPassesThemOver) {
    auto w =
        monitors::CreateReplayMonitor(rt, clock, 'A', {.name = "webChartA", .when = "5/3/2004"});
    history::ReplayLogText(*w, FileText(torn));
    EXPECT_NEAR(dynamic_cast<const monitors::MxMonitor&>(*w).Values().chargerKwh,
                4 * 130.0 / 60000.0, 1e-12);
    EXPECT_EQ(w->TakeReports().size(), 2u);
}

TEST_F(TornLinesTest, MonthAverageTakesEveryDay) {
    const history::MonthAverage sums = history::SumMonth(rt.appDir, 'A', 2004, 3);
    EXPECT_EQ(sums.skipped, Expected());
    EXPECT_EQ(sums.daysAveraged, 2);
    // 10:00 and 10:01 from both days, 10:03 and 10:04 from the 5th alone.
    const history::MinuteTable& t = *sums.table;
    EXPECT_EQ(t[600].slotCount, 2);
    EXPECT_EQ(t[601].slotCount, 2);
    EXPECT_EQ(t[602].slotCount, 0);
    EXPECT_EQ(t[603].slotCount, 1);
    EXPECT_EQ(t[605].slotCount, 0);
}

TEST_F(TornLinesTest, CopyLeavesThemOut) {
    const history::CopyResult done =
        history::CopyDeviceData(rt.appDir, {'A', 'B', 1.0, false}, Report());
    ASSERT_TRUE(done.done);
    EXPECT_EQ(warnings, Expected());
    const std::vector<std::string> lines = FileLines(LogPath("B20040305.log"));
    ASSERT_EQ(lines.size(), 4u);
    for (std::size_t i = 0; i < lines.size(); ++i)
        EXPECT_NE(lines[i].find(std::string(" : 10:0") + "0134"[i] + ",B,"), std::string::npos)
            << lines[i];
}

} // namespace
} // namespace kestrano::tools
