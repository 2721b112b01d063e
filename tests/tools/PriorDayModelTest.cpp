/*
 * Checks PriorDayModel, which replays a past day's log into a chart window, and RunReplayCommand,
 * which prints such a replay as text or CSV. The tests write a log, choose device and date with
 * Pick and double-click the calendar, then look at the chart window, the recorded messages or the
 * settings file. A chart window saves its place, and its statistics if the setting asks for them,
 * when it is disposed of, so tests that read those entries first replace the window or deactivate
 * the dialog. The fake clock decides what "today" and "yesterday" mean.
 */
#include "tools/PriorDayModel.h"

#include "LogReplayFixture.h"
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

using testing::FxRecord;
using testing::LogLine;
using testing::LogReplayFixture;
using testing::MxRecord;

// Holds one dialog per test, built at first use so that a test can prepare settings and logs
// beforehand.
class PriorDayModelTest : public LogReplayFixture {
  protected:
    // Later calls return the same dialog with its selection, date and chart window intact, which
    // the tests with loops have to allow for.
    PriorDayModel& Dialog() {
        if (!dlg_) {
            dlg_.emplace(rt, clock, messages);
            dlg_->SetAppDir(rt.appDir);
        }
        return *dlg_;
    }
    // Sets up the choice but replays nothing: the caller still has to call calendarDblClick.
    PriorDayModel& Pick(const std::string& item, text::CalendarDate date) {
        PriorDayModel& d = Dialog();
        d.deviceBox.items = {"FX60 Controller - 0", "MX60 Controller - A"};
        // Any text other than the first item selects the MX at index 1, so a misspelt item would
        // not be noticed here.
        d.deviceBox.itemIndex = item == d.deviceBox.items[0] ? 0 : 1;
        d.calendar.date = date;
        return d;
    }

    // As a member of the derived class it is destroyed before the fixture's settings, clock,
    // messages and temporary folder, which the dialog was built on.
    std::optional<PriorDayModel> dlg_;
};

// 20 A into 54.0 V, then 30 A into 55.0 V, then 10 A into 52.0 V.
const std::vector<LogLine> kMorning = {{"06:00", MxRecord('A', 20, 10, 60, 3, 540)},
                                       {"06:01", MxRecord('A', 30, 12, 62, 4, 550)},
                                       {"06:02", MxRecord('A', 10, 5, 58, 5, 520)}};

TEST_F(PriorDayModelTest, MessagesInsteadOfAWindow) {
    struct Case {
        std::vector<std::string> items;
        int index;
        text::CalendarDate date;
        const char* message;
    };
    // The only log is that of device A for 5 March. The FX case with the same date therefore shows
    // that the address is part of the lookup.
    WriteLog("A20040305.log", kMorning);
    const Case cases[] = {
        {{}, -1, {2004, 3, 5}, "You must first select a device."},
        {{"MX60 Controller - A"}, -1, {2004, 3, 5}, "You must first select a device."},
        {{"MX60 Controller - A"}, 0, {2004, 3, 6}, "No Log exists for 3/6/2004."},
        {{"FX60 Controller - 0"}, 0, {2004, 3, 5}, "No Log exists for 3/5/2004."},
        {{"MX60 Controller - A"}, 0, {2003, 12, 25}, "No Log exists for 12/25/2003."},
    };
    for (const Case& c : cases) {
        // The dialog and the message list are shared by all cases, so old messages must go before
        // the exact comparison below.
        messages.messages.clear();
        PriorDayModel& d = Dialog();
        d.deviceBox.items = c.items;
        d.deviceBox.itemIndex = c.index;
        d.calendar.date = c.date;
        d.calendarDblClick();
        EXPECT_EQ(messages.messages, std::vector<std::string>{c.message});
        EXPECT_EQ(d.chartWindow, nullptr);
    }
}

TEST_F(PriorDayModelTest, ReplayWindowIsNamedCaptionedAndSetForTheReplay) {
    for (const bool on : {false, true}) {
        SCOPED_TRACE(on);
        rt.settings.priorDayStats = on;
        rt.settings.priorDayLogs = on;
        // Set opposite to priorDayLogs, so a window that followed the live logging setting would
        // fail the check on theLog.
        rt.settings.loggingEnabled = !on;
        WriteLog("A20040305.log", kMorning);
        PriorDayModel& d = Pick("MX60 Controller - A", {2004, 3, 5});
        d.calendarDblClick();

        ASSERT_NE(d.chartWindow, nullptr);
        // The dialog holds the window by its base type; the cast proves that address A got an MX
        // window and gives access to the MX values.
        auto* mx = dynamic_cast<monitors::MxMonitor*>(d.chartWindow.get());
        ASSERT_NE(mx, nullptr);
        EXPECT_EQ(mx->form.name, "priorChartA");
        // The caption writes the day with two digits, 3/05/2004, while the "No Log exists" message
        // writes 3/5/2004.
        EXPECT_EQ(mx->form.caption, "Kestrano - MX60 Controller - A for 3/05/2004");
        EXPECT_TRUE(mx->form.visible);
        // Left 148 when the section holds nothing.
        EXPECT_EQ(mx->form.bounds.left, 148);
        EXPECT_EQ(mx->KeepsStats(), on);
        // No 00:00 line: the chosen date and the setting's log enabling stay.
        EXPECT_EQ(mx->theLog.Enabled(), on);
        EXPECT_EQ(mx->Day(), 5);
        EXPECT_EQ(mx->Month(), 3);
        EXPECT_EQ(mx->Year(), 2004);
        // There is one line per minute, so amps times volts gives watt-minutes, and 60 * 1000 of
        // those make one kWh.
        EXPECT_DOUBLE_EQ(mx->Factors().divisor, 60000.0);
        EXPECT_DOUBLE_EQ(mx->Factors().clipping, 10.0);
        EXPECT_DOUBLE_EQ(mx->Factors().smoothing, 0.02);
        EXPECT_EQ(mx->StartHour(), 0);
        EXPECT_EQ(mx->EndHour(), 23);

        const auto& pts = mx->chart.series[0].Points();
        ASSERT_EQ(pts.size(), 3u);
        // Points are placed by the time in the log line, not by the time of the replay.
        EXPECT_DOUBLE_EQ(pts[1].x, text::TimeOfDay(6, 1, 0, 0));
        EXPECT_DOUBLE_EQ(pts[1].y, 30.0);
        // 20 * 54 + 30 * 55 + 10 * 52 = 3250 watt-minutes, about 0.0542 kWh.
        EXPECT_NEAR(mx->Values().chargerKwh, (20 * 54.0 + 30 * 55.0 + 10 * 52.0) / 60000.0, 1e-12);
        // The controller's own counter is a running total in tenths, so the last line's 5 gives
        // 0.5; the earlier 3 and 4 are not added.
        EXPECT_DOUBLE_EQ(mx->Values().controllerKwh, 0.5);
        // The dialog outlives this round, so its window is dropped before the next round changes
        // the settings.
        d.chartWindow.reset();
    }
}

TEST_F(PriorDayModelTest, FxAddressGetsAnFxWindow) {
    // A log's name is the address followed by the date, here "0" and "20040305".
    WriteLog("020040305.log", {{"13:00", FxRecord('0', 4, 2, 6, 120, 118)}});
    PriorDayModel& d = Pick("FX60 Controller - 0", {2004, 3, 5});
    d.calendarDblClick();
    auto* fx = dynamic_cast<monitors::FxMonitor*>(d.chartWindow.get());
    ASSERT_NE(fx, nullptr);
    EXPECT_EQ(fx->form.name, "priorChart0");
    EXPECT_EQ(fx->form.caption, "Kestrano - FX60 Controller - 0 for 3/05/2004");
    // AC input volts times charger amps, 120 * 2 = 240 watt-minutes, or 0.004 kWh. The inverter
    // and buy amps, 4 and 6, play no part.
    EXPECT_NEAR(fx->Values().chargerKwh, 120.0 * 2 / 60000.0, 1e-12);
}

TEST_F(PriorDayModelTest, MidnightLineMakesTheWindowToday) {
    // The two settings differ so that the check on theLog can tell which one is in force after the
    // 00:00 line.
    rt.settings.priorDayLogs = false;
    rt.settings.loggingEnabled = true;
    WriteLog("A20040305.log", {{"00:00", MxRecord('A', 1, 1, 20, 0, 500)},
                               {"00:01", MxRecord('A', 1, 1, 20, 0, 500)}});
    PriorDayModel& d = Pick("MX60 Controller - A", {2004, 3, 5});
    d.calendarDblClick();
    ASSERT_NE(d.chartWindow, nullptr);
    // The date now comes from the fake clock, 19 March, and no longer from the calendar's 5 March.
    EXPECT_EQ(d.chartWindow->Day(), 19);
    EXPECT_EQ(d.chartWindow->Month(), 3);
    EXPECT_EQ(d.chartWindow->Year(), 2004);
    // The live logging setting has replaced priorDayLogs, which is off.
    EXPECT_TRUE(d.chartWindow->theLog.Enabled());
    // The 00:00 line resets first and is plotted afterwards, so it counts as a point itself.
    EXPECT_EQ(d.chartWindow->chart.series[0].Points().size(), 2u);
}

TEST_F(PriorDayModelTest, DayLogOpeningWithTheDayBeforesLastLine) {
    const LogLine eve = {"23:59", MxRecord('A', 50, 40, 90, 99, 560)};
    const std::vector<LogLine> day = {{"00:00", MxRecord('A', 10, 5, 60, 0, 540)},
                                      {"00:01", MxRecord('A', 12, 6, 61, 1, 541)}};
    std::vector<LogLine> withEve = day;
    withEve.insert(withEve.begin(), eve);

    // Replayed first, then wiped by the 00:00 line's reset: the chart and
    // totals are those of the day alone.
    WriteLog("A20040305.log", day);
    WriteLog("A20040306.log", withEve);
    PriorDayModel& d = Pick("MX60 Controller - A", {2004, 3, 5});
    d.calendarDblClick();
    // A copy, because the next double-click replaces the window that owns these points.
    const auto plain = d.chartWindow->chart.series[0].Points();
    const double plainKwh = dynamic_cast<monitors::MxMonitor&>(*d.chartWindow).Values().chargerKwh;
    d.calendar.date = {2004, 3, 6};
    d.calendarDblClick();
    // A reference is enough here, as the comparison ends before another double-click replaces this
    // window.
    const auto& eveFirst = d.chartWindow->chart.series[0].Points();
    // Two points, not three: the 23:59 line has left nothing behind.
    ASSERT_EQ(eveFirst.size(), plain.size());
    for (std::size_t i = 0; i < plain.size(); ++i) {
        EXPECT_DOUBLE_EQ(eveFirst[i].x, plain[i].x);
        EXPECT_DOUBLE_EQ(eveFirst[i].y, plain[i].y);
    }
    EXPECT_DOUBLE_EQ(dynamic_cast<monitors::MxMonitor&>(*d.chartWindow).Values().chargerKwh,
                     plainKwh);

    // Without a 00:00 line nothing resets: the 23:59 line stays plotted at
    // the end of the day and counts in the energy, and the date stays.
    WriteLog("A20040307.log", {eve, {"00:05", MxRecord('A', 10, 5, 60, 0, 540)}});
    d.calendar.date = {2004, 3, 7};
    d.calendarDblClick();
    const auto& pts = d.chartWindow->chart.series[0].Points();
    ASSERT_EQ(pts.size(), 2u);
    // The points are in order of time although the 23:59 line was read first.
    EXPECT_DOUBLE_EQ(pts[0].x, text::TimeOfDay(0, 5, 0, 0));
    EXPECT_DOUBLE_EQ(pts[1].x, text::TimeOfDay(23, 59, 0, 0));
    // 50 * 56 + 10 * 54 = 3340 watt-minutes, about 0.0557 kWh.
    EXPECT_NEAR(dynamic_cast<monitors::MxMonitor&>(*d.chartWindow).Values().chargerKwh,
                (50 * 56.0 + 10 * 54.0) / 60000.0, 1e-12);
    EXPECT_EQ(d.chartWindow->Day(), 7);
}

TEST_F(PriorDayModelTest, AtMostOneChartWindow) {
    WriteLog("A20040305.log", kMorning);
    WriteLog("A20040306.log", kMorning);
    PriorDayModel& d = Pick("MX60 Controller - A", {2004, 3, 5});
    d.calendarDblClick();
    // Differs from the default left of 148, so the second window can only get it from the settings
    // file.
    d.chartWindow->form.bounds.left = 333;
    d.calendar.date = {2004, 3, 6};
    d.calendarDblClick();
    // The first went through its destroy handler before the second, of the
    // same name, read its place.
    EXPECT_EQ(settings::IniFile(rt.SettingsPath()).ReadInteger("priorChartA", "left", 0), 333);
    ASSERT_NE(d.chartWindow, nullptr);
    EXPECT_EQ(d.chartWindow->form.bounds.left, 333);
    // The new date shows that this is the second window and not the first one kept open.
    EXPECT_EQ(d.chartWindow->form.caption, "Kestrano - MX60 Controller - A for 3/06/2004");
}

TEST_F(PriorDayModelTest, ActivationAndDeactivation) {
    {
        // Only left and height are stored, so activation has to mix saved values with fallbacks:
        // top becomes 0 and width stays as designed.
        settings::IniFile ini(rt.SettingsPath());
        ini.WriteInteger("dlgViewPrior", "left", 12);
        ini.WriteInteger("dlgViewPrior", "height", 400);
        ini.Save();
    }
    WriteLog("A20040305.log", kMorning);
    PriorDayModel& d = Pick("MX60 Controller - A", {2004, 3, 5});
    const model::Rect designed = d.form.bounds;
    d.FormActivate();
    EXPECT_EQ(d.calendar.date, (text::CalendarDate{2004, 3, 18}));
    // Yesterday is the upper limit as well as the starting date, which keeps today out of range.
    EXPECT_EQ(d.calendar.maxDate, (text::CalendarDate{2004, 3, 18}));
    EXPECT_EQ(d.form.bounds.left, 12);
    EXPECT_EQ(d.form.bounds.top, 0);
    EXPECT_EQ(d.form.bounds.width, designed.width);
    EXPECT_EQ(d.form.bounds.height, 400);

    d.calendar.date = {2004, 3, 5};
    d.calendarDblClick();
    ASSERT_NE(d.chartWindow, nullptr);
    // Window and dialog get different tops, so the checks below can tell the two sections apart.
    d.chartWindow->form.bounds.top = 55;
    d.form.bounds.top = 66;
    // Deactivation disposes of the chart window and saves both places, the window's under its own
    // form name.
    d.FormDeactivate();
    EXPECT_EQ(d.chartWindow, nullptr);
    // Opened after the deactivation so that it reads what was just saved.
    const settings::IniFile ini(rt.SettingsPath());
    EXPECT_EQ(ini.ReadInteger("dlgViewPrior", "top", 0), 66);
    EXPECT_EQ(ini.ReadInteger("dlgViewPrior", "width", 0), designed.width);
    EXPECT_EQ(ini.ReadInteger("priorChartA", "top", 0), 55);

    d.FormActivate();
    // Each activation puts the date back to yesterday, replacing the 5 March chosen above, but
    // leaves the selected device alone.
    EXPECT_EQ(d.calendar.date, (text::CalendarDate{2004, 3, 18}));
    EXPECT_EQ(d.deviceBox.itemIndex, 1);
}

TEST_F(PriorDayModelTest, YesterdayAcrossAYearEnd) {
    // Half an hour into the new year, so day, month and year must all step back.
    clock.Set({2005, 1, 1, 0, 30, 0, 0});
    PriorDayModel& d = Dialog();
    d.FormActivate();
    EXPECT_EQ(d.calendar.date, (text::CalendarDate{2004, 12, 31}));
    // 2004 is a leap year, so the day before 1 March is the 29th.
    clock.Set({2004, 3, 1, 8, 0, 0, 0});
    d.FormActivate();
    EXPECT_EQ(d.calendar.date, (text::CalendarDate{2004, 2, 29}));
}

TEST_F(PriorDayModelTest, StatisticsOnDisposalFollowTheSetting) {
    for (const bool on : {false, true}) {
        SCOPED_TRACE(on);
        // Both rounds use the same folder. Without the file, a statistics section found below must
        // have been written in this round.
        std::filesystem::remove(rt.SettingsPath());
        rt.settings.priorDayStats = on;
        WriteLog("A20040305.log", {{"12:00", MxRecord('A', 20, 10, 60, 31, 540)},
                                   {"23:59", MxRecord('A', 0, 0, 20, 42, 530)}});
        PriorDayModel& d = Pick("MX60 Controller - A", {2004, 3, 5});
        d.calendarDblClick();
        // Disposing of the window is what writes the statistics; the replay alone is not enough
        // for the checks below.
        d.FormDeactivate();
        const settings::IniFile ini(rt.SettingsPath());
        EXPECT_EQ(ini.SectionExists("MXA-today"), on);
        if (on) {
            // Stamped with the replayed date; the last line at 23:59 also
            // makes it the day entry of the 5th.
            EXPECT_EQ(ini.ReadInteger("MXA-today", "day", 0), 5);
            // The last line's counter, 42 tenths, gives 4.2. Adding the 31 of the 12:00 line would
            // give 7.3.
            EXPECT_DOUBLE_EQ(ini.ReadFloat("MXA-today", "pvKwh", 0), 4.2);
            EXPECT_TRUE(ini.ValueExists("MXA-Days", "05"));
        }
    }
}

TEST_F(PriorDayModelTest, BadLineEndsTheReplayAndKeepsWhatWasShown) {
    WriteLog("A20040305.log", {{"06:00", MxRecord('A', 20, 10, 60, 3, 540)},
                               {"06:01", "A,00,2x,10,60,3,00,00,000,2,540,0,0,"},
                               {"06:02", MxRecord('A', 10, 5, 58, 5, 520)}});
    // The 06:01 record gets a matching checksum from WriteLog, so "2x" in place of a number is
    // what stops the replay.
    PriorDayModel& d = Pick("MX60 Controller - A", {2004, 3, 5});
    // The dialog does not catch the error; the caller of the double-click gets it.
    EXPECT_THROW(d.calendarDblClick(), text::ConvertError);
    // The window belongs to the dialog before the replay has finished, so it survives the error.
    ASSERT_NE(d.chartWindow, nullptr);
    // Only the 06:00 line is plotted: the error ends the replay before 06:02, which would have
    // been readable.
    EXPECT_EQ(d.chartWindow->chart.series[0].Points().size(), 1u);
}

TEST_F(PriorDayModelTest, LogOfMarkersOnlyGivesAnEmptyWindow) {
    // Even without records WriteLog writes the marker line, so the file exists and the "No Log
    // exists" message does not apply.
    WriteLog("A20040305.log", {});
    PriorDayModel& d = Pick("MX60 Controller - A", {2004, 3, 5});
    d.calendarDblClick();
    ASSERT_NE(d.chartWindow, nullptr);
    EXPECT_EQ(d.chartWindow->form.caption, "Kestrano - MX60 Controller - A for 3/05/2004");
    for (const auto& s : d.chartWindow->chart.series)
        EXPECT_TRUE(s.Points().empty());
}

TEST_F(PriorDayModelTest, ReplayCommandPrintsTheDay) {
    WriteLog("A20040305.log", kMorning);
    std::ostringstream out, err;
    // The folder is passed without a closing slash here and with one in the CSV test; the command
    // must take both.
    EXPECT_EQ(RunReplayCommand({"A", "2004-03-05"}, dir_.string(), out, err), 0);
    EXPECT_EQ(err.str(), "");
    const std::string text = out.str();
    // rfind from position 0 matches only at the very start, so the caption has to be the first
    // line.
    EXPECT_EQ(text.rfind("Kestrano - MX60 Controller - A for 3/05/2004\n", 0), 0u) << text;
    // 52 and 58 are the battery and panel volts of the 06:02 line. The line breaks in the pattern
    // make sure that the whole line is compared.
    EXPECT_NE(text.find("\nvolts:  52       58\n"), std::string::npos) << text;
    EXPECT_NE(
        text.find("\nccKwh: " + text::FloatText((20 * 54.0 + 30 * 55.0 + 10 * 52.0) / 60000.0)),
        std::string::npos)
        << text;
    EXPECT_NE(text.find("\npvKwh: 0.5\n"), std::string::npos) << text;
    // The command only looks: nothing was written to the settings file.
    EXPECT_FALSE(std::filesystem::exists(rt.SettingsPath()));
}

TEST_F(PriorDayModelTest, ReplayCommandCsv) {
    WriteLog("A20040305.log", kMorning);
    std::ostringstream out, err;
    EXPECT_EQ(RunReplayCommand({"A", "2004-03-05", "--csv"}, rt.appDir, out, err), 0);
    std::istringstream lines(out.str());
    std::string line;
    std::vector<std::string> all;
    while (std::getline(lines, line))
        all.push_back(line);
    // A heading and then five series of three points each, 16 lines in all.
    ASSERT_EQ(all.size(), 1u + 5 * 3);
    EXPECT_EQ(all[0], "time,series,value");
    EXPECT_EQ(all[1], "06:00:00,chrgr Amps,20");
    EXPECT_EQ(all[2], "06:01:00,chrgr Amps,30");
    EXPECT_EQ(all[4], "06:00:00,chrgr Volts,54");
    EXPECT_EQ(all[12], "06:02:00,panel Volts,58");
}

TEST_F(PriorDayModelTest, ReplayCommandErrors) {
    // The day's single record is unreadable, which gives the cases below a log that exists but
    // cannot be replayed.
    WriteLog("A20040305.log", {{"06:00", "A,00,2x,10,60,3,00,00,000,2,540,0,0,"}});
    struct Case {
        std::vector<std::string> args;
        int rc;
        const char* err;
    };
    // Code 1 means the request was well formed but the day could not be replayed; code 2 means the
    // arguments were wrong. "2004-02-30" has the right form but is no real day, while "20040305"
    // lacks the dashes.
    const Case cases[] = {
        {{"A", "2004-03-04"}, 1, "No Log exists for 3/4/2004.\n"},
        {{"A", "2004-03-05"}, 1, "'2x' is not a valid integer value\n"},
        {{}, 2, "usage: kestrano replay DEVICE YYYY-MM-DD [--csv]\n"},
        {{"A", "2004-03-05", "x"}, 2, "usage: kestrano replay DEVICE YYYY-MM-DD [--csv]\n"},
        {{"W", "2004-03-05"}, 2, "'W' is no device address (0 to 9, :, A to V or a to j)\n"},
        {{"A", "2004-02-30"}, 2, "'2004-02-30' is not a valid date (YYYY-MM-DD)\n"},
        {{"A", "20040305"}, 2, "'20040305' is not a valid date (YYYY-MM-DD)\n"},
    };
    for (const Case& c : cases) {
        std::ostringstream out, err;
        EXPECT_EQ(RunReplayCommand(c.args, rt.appDir, out, err), c.rc);
        EXPECT_EQ(err.str(), c.err);
        // Nothing is printed even when the replay itself fails, so a caller does not receive half
        // a table.
        EXPECT_EQ(out.str(), "");
    }
}

} // namespace
} // namespace kestrano::tools
