/*
 * Checks how a month of day logs is folded into one average day of 1441 minute slots, written as a
 * month file and replayed into a chart window. A test typically writes "-Days" entries and day
 * logs first, then drives the model through RunMonthAverage, btnShowClick or RunAverageCommand and
 * compares the file, the messages or the chart. The dialog is built on first use and shared within
 * a test, so its selection, lists and open chart carry over from one step to the next.
 */
#include "tools/AverageDayModel.h"

#include "LogReplayFixture.h"
#include "acquisition/Sources.h"
#include "history/History.h"
#include "history/LogReplay.h"
#include "monitors/FxMonitor.h"
#include "monitors/MxMonitor.h"
#include "settings/IniFile.h"
#include "text/Text.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace kestrano::tools {
namespace {

using testing::LogLine;
using testing::LogReplayFixture;
using testing::MxRecord;

// The full month file expected for the February that BuildFebruary lays out. It has to change
// together with those input values, the rounding or the line format.
const std::string kGolden = KESTRANO_SOURCE_DIR "/tests/tools/golden/A200402.log";

class AverageDayModelTest : public LogReplayFixture {
  protected:
    std::string MonthPath(const std::string& name) const { return LogPath(name); }

    // February 2004 of MX "A": three days take part (02, 05 and 07, whose log
    // holds only a marker); the others are left out for one reason each and
    // carry values that would show if they were counted.
    void BuildFebruary() {
        // The first value of an entry decides. Day 01 with 0.5 and day 03 with exactly 1.0 miss
        // the limit, which asks for more than 1. Day 04 passes but gets no log, day 06 below gets
        // a log but no entry, and 31 is no date in February and has no log either.
        WriteDays('A', {{"01", "0.5,0,0,0,0"},
                        {"02", "5.2,3.1,70,12,20"},
                        {"03", "1.0,0.4,60,3,3"},
                        {"04", "3.0,1,60,3,3"},
                        {"05", "2.5,1.5,65,9,9"},
                        {"07", "4.0,1,60,3,3"},
                        {"31", "9.9,1,60,3,3"}});
        // Counting a wrong day would show at once: 44, 45 and 999 at 12:30 average to about 363
        // instead of 44.
        const std::string big = MxRecord('A', 999, 999, 999, 999, 999);
        WriteLog("A20040201.log", {{"12:30", big}});
        WriteLog("A20040202.log",
                 {// the day before's last line opens every day log
                  {"23:59", MxRecord('A', 10, 5, 60, 0, 520)},
                  {"00:00", MxRecord('A', 20, 10, 60, 0, 540)},
                  {"00:01", MxRecord('A', 21, 11, 61, 1, 541)},
                  {"12:30", MxRecord('A', 44, 45, 90, 44, 560, 2, 5, -3)},
                  {"23:59", MxRecord('A', 2, 1, 20, 52, 530)}});
        WriteLog("A20040203.log", {{"12:30", big}});
        // Many of these values are one off from day 02's, so their sums are odd and the averages
        // end in a half, as in (44 + 45) / 2 = 44.5. The 13:05 record exists on this day alone and
        // shows that a slot is divided by its own count, not by the number of days.
        WriteLog("A20040205.log", {{"00:00", MxRecord('A', 21, 11, 61, 0, 541)},
                                   {"12:30", MxRecord('A', 45, 46, 91, 45, 561, 2, 6, -4)},
                                   {"13:05", MxRecord('A', 12, 10, 45, 60, 132, 1)}});
        WriteLog("A20040206.log", {{"12:30", big}});
        // A log without records still makes its day count, so daysAveraged becomes 3 while no slot
        // gets a third day's value.
        WriteLog("A20040207.log", {});
    }

    // Built at the first call, so that a test can prepare settings and logs beforehand. Later
    // calls return the same object with the selection, day list and chart that earlier steps left
    // in it.
    AverageDayModel& Dialog() {
        if (!dlg_) {
            dlg_.emplace(rt, clock, messages);
            dlg_->SetAppDir(rt.appDir);
        }
        return *dlg_;
    }

    // As a member of the derived fixture it is destroyed before the inherited rt, clock and
    // messages it was constructed from.
    std::optional<AverageDayModel> dlg_;
};

TEST_F(AverageDayModelTest, MonthFileMatchesTheGoldenFileAndHandAverages) {
    BuildFebruary();
    AverageDayModel& dlg = Dialog();
    dlg.RunMonthAverage('A', 2004, 2);

    EXPECT_EQ(dlg.monthFileName, "A200402.log");
    EXPECT_EQ(dlg.monthFile, rt.appDir + "logs/A200402.log");
    EXPECT_EQ(dlg.daysAveraged, 3);
    const std::vector<std::string> lines = FileLines(dlg.monthFile);
    // The line index is the minute of the day: 12:30 is 12 x 60 + 30 = 750 and 13:05 is 785. Both
    // 0:00 and 24:00 have a line, hence 1441 and not 1440. This is an assertion because the
    // indexing below would run past the end of a shorter file.
    ASSERT_EQ(lines.size(), 1441u);

    // Halves go to the even neighbour: 20.5 -> 20, 44.5 -> 44, 45.5 -> 46,
    // 5.5 -> 6, -3.5 -> -4.
    EXPECT_EQ(lines[0], "0.0 : 0:0,A,0,20,10,60,0,0,0,0,2,540,0,0 ");
    EXPECT_EQ(lines[1], "0.0 : 0:1,A,0,21,11,61,1,0,0,0,2,541,0,0 ");
    // A minute without a record in the counted logs has a blank in place of the address and zeros
    // after it, so a slot count of zero is a normal case.
    EXPECT_EQ(lines[2], "0.0 : 0:2, ,0,0,0,0,0,0,0,0,0,0,0,0 ");
    EXPECT_EQ(lines[750], "0.0 : 12:30,A,0,44,46,90,44,0,0,0,2,560,6,-4 ");
    EXPECT_EQ(lines[785], "0.0 : 13:5,A,0,12,10,45,60,0,0,0,1,132,0,0 ");
    // Day 02's log opens with the 23:59 line of 1 February: it counts in the
    // 23:59 slot next to the day's own 23:59 line.
    EXPECT_EQ(lines[1439], "0.0 : 23:59,A,0,6,3,40,26,0,0,0,2,525,0,0 ");
    EXPECT_EQ(lines[1440], "0.0 : 24:0, ,0,0,0,0,0,0,0,0,0,0,0,0 ");

    const std::string actual = FileText(dlg.monthFile);
    if (actual != FileText(kGolden)) {
        const std::string kept = KESTRANO_BINARY_DIR "/A200402.actual.log";
        WriteText(kept, actual);
        ADD_FAILURE() << "month file differs from " << kGolden << "; it was kept as " << kept;
    }
    // After writing, the table holds the averages.
    EXPECT_EQ(dlg.avgTable[750].slotSums[2], 44);
    EXPECT_EQ(dlg.avgTable[750].slotSums[3], 46);
    EXPECT_EQ(dlg.avgTable[750].slotCount, 2);
}

struct CandidateDay {
    const char* name;
    std::optional<std::string> entry; // the "-Days" value of day 11
    bool log;                         // day 11 has a log
    bool counted;
};

class AverageDayModelCandidate : public AverageDayModelTest,
                                 public ::testing::WithParamInterface<CandidateDay> {};

// Day 10 always counts with 10 A at noon; day 11 brings 30 A when it counts.
TEST_P(AverageDayModelCandidate, DayTakesPartOnlyWithEntryAboveOneAndLog) {
    const CandidateDay& c = GetParam();
    WriteDays('A', {{"10", "5.0,1,60,3,3"}});
    // A second WriteDays for the same address leaves day 10's entry in place. The counted case
    // relies on it: (10 + 30) / 2 = 20 needs both days, while day 10 alone gives 10.
    if (c.entry)
        WriteDays('A', {{"11", *c.entry}});
    WriteLog("A20040210.log", {{"12:00", MxRecord('A', 10, 0, 0, 0, 500)}});
    if (c.log)
        WriteLog("A20040211.log", {{"12:00", MxRecord('A', 30, 0, 0, 0, 500)}});

    AverageDayModel& dlg = Dialog();
    dlg.RunMonthAverage('A', 2004, 2);
    EXPECT_EQ(FileLines(dlg.monthFile).at(720), c.counted
                                                    ? "0.0 : 12:0,A,0,20,0,0,0,0,0,0,2,500,0,0 "
                                                    : "0.0 : 12:0,A,0,10,0,0,0,0,0,0,2,500,0,0 ");
    EXPECT_EQ(dlg.daysAveraged, c.counted ? 2 : 1);
}

// The pair 1.0 and 1.05 pins the limit as strictly greater than 1. NoEntry has no key for day 11
// at all, which is a different case from a low value.
INSTANTIATE_TEST_SUITE_P(Days, AverageDayModelCandidate,
                         ::testing::Values(CandidateDay{"ExactlyOneKwh", "1.0,9,9,9,9", true,
                                                        false},
                                           CandidateDay{"JustAboveOne", "1.05,0,0,0,0", true, true},
                                           CandidateDay{"BelowOne", "0.2", true, false},
                                           CandidateDay{"NoEntry", std::nullopt, true, false},
                                           CandidateDay{"NoLog", "7.5,1,1,1,1", false, false}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(AverageDayModelTest, MonthWithoutQualifyingDaysWritesZeros) {
    // 0.9 keeps day 03 out although its log holds a record. A month without a qualifying day is
    // still written in full, with no error and no shortened file.
    WriteDays('B', {{"03", "0.9"}});
    WriteLog("B20040203.log", {{"12:00", MxRecord('B', 30, 0, 0, 0, 500)}});
    AverageDayModel& dlg = Dialog();
    dlg.RunMonthAverage('B', 2004, 2);
    const std::vector<std::string> lines = FileLines(rt.appDir + "logs/B200402.log");
    ASSERT_EQ(lines.size(), 1441u);
    for (int i = 0; i < 1441; ++i)
        ASSERT_EQ(lines[static_cast<std::size_t>(i)], "0.0 : " + text::IntText(i / 60) + ":" +
                                                          text::IntText(i % 60) +
                                                          ", ,0,0,0,0,0,0,0,0,0,0,0,0 ");
    EXPECT_EQ(dlg.daysAveraged, 0);
}

TEST(RoundedAverage, HalvesGoToTheEvenNeighbour) {
    struct Case {
        std::int64_t sum, count, expected;
    };
    // Both signs behave alike: 91 / 2 = 45.5 goes to 46 and -91 / 2 to -46. Values that are no
    // halves go to the nearest integer, 7 / 3 to 2 and 8 / 3 to 3. Plain integer division would
    // fail here, giving 45 for 91 / 2 and 2 for 8 / 3.
    const Case cases[] = {{89, 2, 44}, {91, 2, 46}, {-89, 2, -44}, {-91, 2, -46},
                          {7, 3, 2},   {8, 3, 3},   {-7, 3, -2},   {-8, 3, -3},
                          {0, 4, 0},   {5, 1, 5},   {-5, 1, -5},   {1, 2, 0},
                          {3, 2, 2},   {-1, 2, 0},  {-3, 2, -2},   {12345, 31, 398}};
    for (const Case& c : cases)
        EXPECT_EQ(history::RoundedAverage(c.sum, c.count), c.expected) << c.sum << "/" << c.count;
}

TEST_F(AverageDayModelTest, LogTimeOutsideTheDayStopsBeforeTheFileIsWritten) {
    // In minutes, 24:01 is 1441, one past the last slot, and 25:3 is 1503, while -1:59 and 0:-1
    // both come to -1. Each would index outside the table, so the range check has to come before
    // the slot is used.
    for (const char* bad : {"24:01", "25:3", "-1:59", "0:-1"}) {
        SCOPED_TRACE(bad);
        WriteDays('A', {{"02", "5.0"}});
        // The first record is valid, so the failure comes after part of the month has been added
        // up. The old month file survives only if it is not opened for writing until the logs have
        // been read.
        WriteLog("A20040202.log",
                 {{"12:00", MxRecord('A', 10, 0, 0, 0, 500)}, {bad, MxRecord('A', 1, 0, 0, 0, 1)}});
        const std::string before = "kept\r\n";
        WriteText(LogPath("A200402.log"), before);

        AverageDayModel& dlg = Dialog();
        try {
            dlg.RunMonthAverage('A', 2004, 2);
            ADD_FAILURE() << "no error";
        } catch (const text::RangeError& e) {
            EXPECT_NE(std::string(e.what()).find("outside 0:00 to 24:00"), std::string::npos)
                << e.what();
            EXPECT_NE(std::string(e.what()).find("A20040202.log"), std::string::npos);
        }
        EXPECT_EQ(FileText(LogPath("A200402.log")), before);
    }
}

TEST_F(AverageDayModelTest, TwentyFourHundredIsTheLastSlot) {
    WriteDays('A', {{"02", "5.0"}});
    WriteLog("A20040202.log", {{"24:00", MxRecord('A', 10, 0, 0, 0, 500)}});
    AverageDayModel& dlg = Dialog();
    dlg.RunMonthAverage('A', 2004, 2);
    EXPECT_EQ(FileLines(dlg.monthFile).at(1440), "0.0 : 24:0,A,0,10,0,0,0,0,0,0,2,500,0,0 ");
}

TEST_F(AverageDayModelTest, UnreadableNumbersStopTheComputation) {
    struct Case {
        const char* entry;
        std::string record;
        const char* error;
    };
    // The first entry passes the day limit and the failure lies in its log record; the second
    // fails earlier, when the entry itself is read. Either way the exception leaves btnShowClick
    // and no chart is opened.
    const Case cases[] = {
        {"5.0", "A,00,1x,0,0,0,00,00,000,2,500,0,0,", "'1x' is not a valid integer value"},
        {"abc,1", MxRecord('A', 1, 0, 0, 0, 500), "'abc' is not a valid floating point value"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        WriteDays('A', {{"02", c.entry}});
        WriteLog("A20040302.log", {{"12:00", c.record}});
        WriteText(LogPath("A200403.log"), "kept\r\n");
        AverageDayModel& dlg = Dialog();
        dlg.deviceBox.items = {"MX60 Controller - A"};
        dlg.deviceBox.itemIndex = 0;
        dlg.calendar.date = {2004, 3, 1}; // the current month: always computed
        try {
            dlg.btnShowClick();
            ADD_FAILURE() << "no error";
        } catch (const text::ConvertError& e) {
            EXPECT_STREQ(e.what(), c.error);
        }
        EXPECT_EQ(FileText(LogPath("A200403.log")), "kept\r\n");
        EXPECT_EQ(dlg.chartWindow, nullptr);
    }
}

TEST_F(AverageDayModelTest, ShowWithoutDeviceOnlyTellsTheUser) {
    AverageDayModel& dlg = Dialog();
    dlg.deviceBox.items = {"MX60 Controller - A"};
    dlg.btnShowClick();
    EXPECT_EQ(messages.messages, std::vector<std::string>{"You must first select a device."});
    EXPECT_EQ(dlg.chartWindow, nullptr);
    EXPECT_FALSE(std::filesystem::exists(LogPath("A200403.log")));
}

// A Radian keeps no fields an average day is made of: the dialog refuses it
// as the command does, and writes no month file.
TEST_F(AverageDayModelTest, ShowRefusesARadian) {
    AverageDayModel& dlg = Dialog();
    dlg.deviceBox.items = {"Radian Inverter - M"};
    dlg.deviceBox.itemIndex = 0;
    dlg.btnShowClick();
    EXPECT_EQ(messages.messages,
              std::vector<std::string>{"'M' is a Radian, which has no average day"});
    EXPECT_EQ(dlg.chartWindow, nullptr);
    EXPECT_FALSE(std::filesystem::exists(LogPath("GS01200403.log")));
}

struct ShowCase {
    const char* name;
    text::CalendarDate date;
    const char* monthFile;
    bool recomputed;
};

class AverageDayModelShow : public AverageDayModelTest,
                            public ::testing::WithParamInterface<ShowCase> {};

// A stored file of a past month is shown as it is; the current month (the
// clock says March 2004) is computed again.
TEST_P(AverageDayModelShow, StoredPastMonthIsShownUnchanged) {
    const ShowCase& c = GetParam();
    // A computation writes 1441 lines, so this single line with its 7 shows which path was taken.
    // The month has no entries or logs here, and a recomputed chart therefore shows 0.
    const std::string stored = "0.0 : 12:0,A,0,7,0,0,0,0,0,0,2,500,0,0 \r\n";
    WriteText(LogPath(c.monthFile), stored);
    AverageDayModel& dlg = Dialog();
    dlg.deviceBox.items = {"FX60 Controller - 0", "MX60 Controller - A"};
    dlg.deviceBox.itemIndex = 1;
    dlg.calendar.date = c.date;
    dlg.btnShowClick();

    ASSERT_NE(dlg.chartWindow, nullptr);
    if (c.recomputed) {
        EXPECT_EQ(FileLines(LogPath(c.monthFile)).size(), 1441u);
        EXPECT_EQ(dlg.chartWindow->valueGrid.Cell(1, 2), "0");
    } else {
        EXPECT_EQ(FileText(LogPath(c.monthFile)), stored);
        EXPECT_EQ(dlg.chartWindow->valueGrid.Cell(1, 2), "7"); // charger amps of the stored line
    }
}

// March 2003 shares the clock's month but not its year and counts as past, so both have to be
// compared. The day plays no part: 1 March is the current month although the clock stands at the
// 19th.
INSTANTIATE_TEST_SUITE_P(
    Months, AverageDayModelShow,
    ::testing::Values(ShowCase{"PastMonth", {2004, 2, 10}, "A200402.log", false},
                      ShowCase{"SameMonthOtherYear", {2003, 3, 19}, "A200303.log", false},
                      ShowCase{"CurrentMonth", {2004, 3, 1}, "A200403.log", true}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(AverageDayModelTest, ShowReplaysTheMonthFileIntoANamedWindow) {
    BuildFebruary();
    // With avgDayLogs on and loggingEnabled off the two disagree, and the window's log ends up
    // disabled: the reset during the replay has the last word. No month file exists yet, so this
    // past month is computed before it is shown.
    rt.settings.avgDayStats = true;
    rt.settings.avgDayLogs = true;
    rt.settings.loggingEnabled = false;
    AverageDayModel& dlg = Dialog();
    dlg.deviceBox.items = {"MX60 Controller - A"};
    dlg.deviceBox.itemIndex = 0;
    dlg.calendar.date = {2004, 2, 29};
    dlg.btnShowClick();

    ASSERT_NE(dlg.chartWindow, nullptr);
    monitors::DeviceMonitor& w = *dlg.chartWindow;
    ASSERT_NE(dynamic_cast<monitors::MxMonitor*>(&w), nullptr);
    EXPECT_EQ(w.form.name, "avgChartA");
    EXPECT_EQ(w.form.caption, "Kestrano - MX60 Controller - A for 2004/2");
    EXPECT_TRUE(w.form.visible);
    EXPECT_TRUE(w.KeepsStats());
    // One minute of watts becomes kWh when divided by 60 minutes an hour and by 1000 watts a
    // kilowatt.
    EXPECT_DOUBLE_EQ(w.Factors().divisor, 60000.0);
    EXPECT_DOUBLE_EQ(w.Factors().clipping, 10.0);
    EXPECT_DOUBLE_EQ(w.Factors().smoothing, 0.02);
    // The 0:0 line ran the midnight reset: today's date, log as Logging/Enabled.
    EXPECT_EQ(w.Day(), 19);
    EXPECT_EQ(w.Month(), 3);
    EXPECT_EQ(w.Year(), 2004);
    EXPECT_FALSE(w.theLog.Enabled());
    // One point a minute from 0:00 to 23:59; 24:00 lies beyond the day.
    EXPECT_EQ(w.chart.series[0].Points().size(), 1440u);
    // Charger energy of the average day: amps x battery volts / 60000 per
    // minute, over the five minutes that hold values.
    const double watts = 20 * 54.0 + 21 * 54.1 + 44 * 56.0 + 12 * 13.2 + 6 * 52.5;
    // Volts are logged in tenths, so 540 is 54.0 V. The five products add up to 5153.5 W, about
    // 0.0859 kWh. The replay works on the averages as rounded in the file, such as 6 A at 23:59.
    EXPECT_NEAR(dynamic_cast<monitors::MxMonitor&>(w).Values().chargerKwh, watts / 60000.0, 1e-9);
}

TEST_F(AverageDayModelTest, FxAddressGetsAnFxWindow) {
    WriteDays('0', {{"02", "5.0"}});
    WriteLog("020040202.log", {{"12:00", testing::FxRecord('0', 4, 2, 6, 120, 120)}});
    AverageDayModel& dlg = Dialog();
    dlg.deviceBox.items = {"FX60 Controller - 0"};
    dlg.deviceBox.itemIndex = 0;
    dlg.calendar.date = {2004, 2, 1};
    dlg.btnShowClick();
    ASSERT_NE(dynamic_cast<monitors::FxMonitor*>(dlg.chartWindow.get()), nullptr);
    EXPECT_EQ(dlg.chartWindow->form.name, "avgChart0");
    EXPECT_EQ(dlg.chartWindow->form.caption, "Kestrano - FX60 Controller - 0 for 2004/2");
    EXPECT_EQ(FileLines(LogPath("0200402.log")).at(720),
              "0.0 : 12:0,0,4,2,6,120,120,0,2,0,2,540,0,0 ");
}

// A FLEXnet DC's logs and month file carry "DC" + its hub port, not its
// address letter: the dialog shows the file the average was written to.
TEST_F(AverageDayModelTest, FlexnetDcShowsTheMonthFileWrittenUnderItsOwnName) {
    WriteDays('c', {{"02", "5.0,1,80,99,24.8"}});
    // The log name is DC3 followed by the date 20040202, whereas the record and the "-Days" entry
    // still go by the address c. Writing and showing must derive the name the same way, or the
    // dialog would look for a file that was not written.
    WriteLog("DC320040202.log", {{"12:00", "c,0583,0596,0000,05,00000,266,099,001,08,35,141"}});
    AverageDayModel& dlg = Dialog();
    dlg.deviceBox.items = {history::DeviceItem('c')};
    dlg.deviceBox.itemIndex = 0;
    dlg.calendar.date = {2004, 2, 1};
    ASSERT_NO_THROW(dlg.btnShowClick());
    EXPECT_EQ(dlg.monthFileName, "DC3200402.log");
    EXPECT_EQ(dlg.monthFile, MonthPath("DC3200402.log"));
    EXPECT_TRUE(std::filesystem::exists(MonthPath("DC3200402.log")));
    EXPECT_FALSE(std::filesystem::exists(MonthPath("c200402.log")));
    ASSERT_NE(dlg.chartWindow, nullptr);
    EXPECT_EQ(dlg.chartWindow->Address(), 'c');
}

TEST_F(AverageDayModelTest, AutomaticRunUsesItsOwnListAndOpensNothing) {
    BuildFebruary();
    AverageDayModel& dlg = Dialog();
    dlg.daysList = {"99=dialog's own"};
    dlg.RunMonthAverage('A', 2004, 2);
    EXPECT_EQ(dlg.daysList, std::vector<std::string>{"99=dialog's own"});
    EXPECT_EQ(dlg.chartWindow, nullptr);
    EXPECT_TRUE(messages.messages.empty());
    EXPECT_TRUE(FileText(dlg.monthFile) == FileText(kGolden)) << "differs from " << kGolden;

    // The dialog's own computation fills its list again.
    dlg.deviceBox.items = {"MX60 Controller - A"};
    dlg.deviceBox.itemIndex = 0;
    dlg.calendar.date = {2004, 3, 5};
    dlg.btnShowClick();
    // Seven is the number of entries BuildFebruary writes for A, so the list holds the whole
    // section, days that do not qualify included. March is the clock's month, which makes this
    // click compute and not merely show a file.
    EXPECT_EQ(dlg.daysList.size(), 7u);
}

TEST_F(AverageDayModelTest, MissingLogsFolderFailsWhenTheFileIsCreated) {
    // No day qualifies, so no log is needed and the run gets as far as creating the month file
    // before the missing folder matters. The folder is not created on the way.
    std::filesystem::remove_all(dir_ / "logs");
    AverageDayModel& dlg = Dialog();
    try {
        dlg.RunMonthAverage('A', 2004, 2);
        ADD_FAILURE() << "no error";
    } catch (const files::FileError& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot create file " + rt.appDir + "logs/A200402.log");
    }
}

TEST_F(AverageDayModelTest, ActivationAndDeactivation) {
    {
        // Only left and top are stored, so the width checked below keeps its designed value: a
        // missing key leaves that bound as it is.
        settings::IniFile ini(rt.SettingsPath());
        ini.WriteInteger("dlgAvgDay", "left", 40);
        ini.WriteInteger("dlgAvgDay", "top", 50);
        ini.Save();
    }
    WriteText(LogPath("A200402.log"), "0.0 : 12:0,A,0,7,0,0,0,0,0,0,2,500,0,0 \r\n");
    AverageDayModel& dlg = Dialog();
    const model::Rect designed = dlg.form.bounds;
    dlg.deviceBox.items = {"MX60 Controller - A"};
    dlg.deviceBox.itemIndex = 0;
    dlg.FormActivate();
    EXPECT_EQ(dlg.calendar.date, (text::CalendarDate{2004, 3, 19}));
    EXPECT_EQ(dlg.calendar.maxDate, (text::CalendarDate{2004, 3, 19}));
    EXPECT_EQ(dlg.form.bounds.left, 40);
    EXPECT_EQ(dlg.form.bounds.top, 50);
    EXPECT_EQ(dlg.form.bounds.width, designed.width);

    dlg.calendar.date = {2004, 2, 3};
    dlg.btnShowClick();
    ASSERT_NE(dlg.chartWindow, nullptr);
    dlg.chartWindow->form.bounds.left = 321;
    dlg.form.bounds.left = 77;
    // Deactivation stores the dialog's bounds and disposes of the chart, which stores its own.
    // Both go to the same settings file under different sections, so neither save may drop what
    // the other wrote.
    dlg.FormDeactivate();
    EXPECT_EQ(dlg.chartWindow, nullptr);
    EXPECT_TRUE(dlg.daysList.empty());
    const settings::IniFile ini(rt.SettingsPath());
    EXPECT_EQ(ini.ReadInteger("dlgAvgDay", "left", 0), 77);
    EXPECT_EQ(ini.ReadInteger("dlgAvgDay", "top", 0), 50);
    EXPECT_EQ(ini.ReadInteger("dlgAvgDay", "width", 0), designed.width);
    EXPECT_EQ(ini.ReadInteger("dlgAvgDay", "height", 0), designed.height);
    // Disposing of the chart ran its destroy handler, which stores its place.
    EXPECT_EQ(ini.ReadInteger("avgChartA", "left", 0), 321);

    dlg.FormActivate();
    EXPECT_EQ(dlg.calendar.date, (text::CalendarDate{2004, 3, 19}));
    EXPECT_EQ(dlg.deviceBox.itemIndex, 0);
}

TEST_F(AverageDayModelTest, SecondShowDisposesOfTheFirstChart) {
    WriteText(LogPath("A200402.log"), "0.0 : 12:0,A,0,7,0,0,0,0,0,0,2,500,0,0 \r\n");
    WriteText(LogPath("A200401.log"), "0.0 : 12:0,A,0,9,0,0,0,0,0,0,2,500,0,0 \r\n");
    AverageDayModel& dlg = Dialog();
    dlg.deviceBox.items = {"MX60 Controller - A"};
    dlg.deviceBox.itemIndex = 0;
    dlg.calendar.date = {2004, 2, 3};
    dlg.btnShowClick();
    // Both windows are named avgChartA and share one settings section. The old one has to be
    // destroyed before the new one is created, or the new one would miss the 99 set here.
    dlg.chartWindow->form.bounds.top = 99;
    dlg.calendar.date = {2004, 1, 3};
    dlg.btnShowClick();
    // The first window stored its place before the second read it.
    EXPECT_EQ(settings::IniFile(rt.SettingsPath()).ReadInteger("avgChartA", "top", 0), 99);
    EXPECT_EQ(dlg.chartWindow->form.bounds.top, 99);
    EXPECT_EQ(dlg.chartWindow->form.caption, "Kestrano - MX60 Controller - A for 2004/1");
    EXPECT_EQ(dlg.chartWindow->valueGrid.Cell(1, 2), "9");
}

TEST_F(AverageDayModelTest, AverageCommandWritesTheMonthFile) {
    BuildFebruary();
    std::ostringstream out, err;
    // The folder without its trailing slash, as a user types it.
    EXPECT_EQ(RunAverageCommand({"A", "2004-02"}, dir_.string(), out, err), 0);
    EXPECT_EQ(out.str(), rt.appDir + "logs/A200402.log\n3 days averaged\n");
    EXPECT_EQ(err.str(), "");
    EXPECT_TRUE(FileText(LogPath("A200402.log")) == FileText(kGolden))
        << "differs from " << kGolden;
    // No window was shown, so no geometry reached the settings file.
    EXPECT_FALSE(settings::IniFile(rt.SettingsPath()).SectionExists("avgChartA"));
}

TEST_F(AverageDayModelTest, AverageCommandErrors) {
    struct Case {
        std::vector<std::string> args;
        int rc;
        const char* err;
    };
    // Status 2 is for arguments that are refused, status 1 further down for a run that failed. M
    // lies within the accepted address range and is refused for its device type instead.
    const Case cases[] = {
        {{}, 2, "usage: kestrano average DEVICE YYYY-MM\n"},
        {{"A"}, 2, "usage: kestrano average DEVICE YYYY-MM\n"},
        {{"Z", "2004-02"}, 2, "'Z' is no device address (0 to 9, :, A to V or a to j)\n"},
        {{"AB", "2004-02"}, 2, "'AB' is no device address (0 to 9, :, A to V or a to j)\n"},
        {{"M", "2004-02"}, 2, "'M' is a Radian, which has no average day\n"},
        {{"A", "2004-13"}, 2, "'2004-13' is not a valid month (YYYY-MM)\n"},
        {{"A", "2004/02"}, 2, "'2004/02' is not a valid month (YYYY-MM)\n"},
    };
    for (const Case& c : cases) {
        std::ostringstream out, err;
        EXPECT_EQ(RunAverageCommand(c.args, rt.appDir, out, err), c.rc);
        EXPECT_EQ(err.str(), c.err);
        EXPECT_EQ(out.str(), "");
    }

    std::filesystem::remove_all(dir_ / "logs");
    std::ostringstream out, err;
    // These arguments are valid, so the failure comes from creating the file. It becomes a line on
    // err and a status, not an exception, and no path is printed for a file that was not made.
    EXPECT_EQ(RunAverageCommand({"A", "2004-02"}, rt.appDir, out, err), 1);
    EXPECT_EQ(err.str(), "Cannot create file " + rt.appDir + "logs/A200402.log\n");
    EXPECT_EQ(out.str(), "");
}

// A link planted under the month file's name is replaced by the month
// file, not written through.
TEST_F(AverageDayModelTest, APlantedLinkAtTheMonthFileIsNotFollowed) {
    BuildFebruary();
    const std::string victim = rt.appDir + "victim";
    WriteText(victim, "keep me");
    std::filesystem::create_symlink(victim, LogPath("A200402.log"));
    std::ostringstream out, err;
    EXPECT_EQ(RunAverageCommand({"A", "2004-02"}, rt.appDir, out, err), 0) << err.str();
    EXPECT_EQ(FileText(victim), "keep me");
    EXPECT_FALSE(std::filesystem::is_symlink(LogPath("A200402.log")));
    EXPECT_TRUE(FileText(LogPath("A200402.log")) == FileText(kGolden));
}

} // namespace
} // namespace kestrano::tools
