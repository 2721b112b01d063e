/*
 * Exercises the base device window on its own: its construction, the steps a record's time sets
 * off, the change of day, the input filter, chart points, log lines and stored geometry. A test
 * sets up the fixture's runtime and clock, builds a window on them, feeds it bodies through
 * TakeRecord or TakeLogged and then looks at the window or at the written files. Where the order
 * of the saving steps matters, a probe subclass turns each hook into a letter, so that one string
 * comparison shows which hooks ran and in what order. The window's offset and its stats switch
 * must be set before the record, since the record's second is tested against them.
 */
#include "monitors/DeviceMonitor.h"

#include "MonitorFixture.h"
#include "Stamp.h"
#include "text/Text.h"

#include <gtest/gtest.h>
#include <string>
#include <utility>
#include <vector>

namespace kestrano::monitors {
namespace {

using testing::MonitorFixture;

// Records which hooks the schedule calls; the base NewDay still runs.
class Probe : public DeviceMonitor {
  public:
    using DeviceMonitor::DeviceMonitor;
    // Both saves are replaced outright, so a probe writes no daily figures to the settings file.
    // The flag is dropped, and no test here can tell its two values apart.
    void WriteToday(bool) override { calls += "T"; }
    void SaveDay() override { calls += "D"; }
    // N stands for the reset because D is already the day's save. The base version follows, so the
    // window still clears itself as usual.
    void ResetDay() override {
        calls += "N";
        DeviceMonitor::ResetDay();
    }
    // Nothing clears this string: after several records it holds the letters of all of them, and
    // an empty one shows that no hook has run so far.
    std::string calls;
};

class DeviceMonitorTest : public MonitorFixture {};

TEST_F(DeviceMonitorTest, CreateBuildsTheWindow) {
    rt.energyDivisor = 3600000.0;
    rt.settings.smoothing = 0.2;
    rt.settings.clipping = 10.0;
    DeviceMonitor w(rt, clock, 'A');

    EXPECT_EQ(w.form.caption, "Kestrano");
    EXPECT_EQ(w.form.bounds.width, 632);
    EXPECT_EQ(w.form.bounds.height, 186);
    EXPECT_EQ(w.Address(), 'A');
    // The running day is taken from the clock, which the fixture starts on 19 March 2004. Tests
    // further down count on that date without setting it.
    EXPECT_EQ(w.Day(), 19);
    EXPECT_EQ(w.Month(), 3);
    EXPECT_EQ(w.Year(), 2004);
    EXPECT_DOUBLE_EQ(w.Factors().divisor, 3600000.0);
    EXPECT_DOUBLE_EQ(w.Factors().smoothing, 0.2);
    EXPECT_DOUBLE_EQ(w.Factors().clipping, 10.0);
    EXPECT_FALSE(w.KeepsStats());
    EXPECT_FALSE(w.Replayed());

    EXPECT_EQ(w.chart.bounds.width, 489);
    EXPECT_EQ(w.chart.bounds.height, 157);
    EXPECT_TRUE(w.chart.doubleBuffered);
    EXPECT_EQ(w.chart.bottomAxis.labelFormat, "hh:mm");
    EXPECT_DOUBLE_EQ(w.chart.leftAxis.increment, 10.0);
    EXPECT_EQ(w.chart.leftAxis.minorTicks, 1);
    // An ASSERT, because the loop below indexes five series and must not run on a shorter list.
    ASSERT_EQ(w.chart.series.size(), 5u);
    const std::uint32_t colours[] = {0xFF0000, 0x0000FF, 0xFF00FF, 0x008000, 0xFFFF00};
    const int pens[] = {2, 1, 2, 1, 1};
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(w.chart.series[i].colour, colours[i]) << i;
        EXPECT_EQ(w.chart.series[i].penWidth, pens[i]) << i;
        EXPECT_EQ(w.chart.series[i].title, ".") << i;
    }

    EXPECT_EQ(w.valueGrid.ColCount(), 3);
    EXPECT_EQ(w.valueGrid.RowCount(), 5);
    EXPECT_EQ(w.valueGrid.bounds.left, 492);
    EXPECT_EQ(w.valueGrid.Cell(0, 1), "volts:");
    EXPECT_EQ(w.valueGrid.Cell(0, 2), "amps:");
    EXPECT_EQ(w.valueGrid.Cell(0, 3), "watts:");
    EXPECT_EQ(w.valueGrid.Cell(0, 4), "kWh:");
    const model::Label* labels[] = {&w.statusLabels[0], &w.statusLabels[1], &w.statusLabels[2],
                                    &w.statusLabels[3], &w.statusLabels[4]};
    const int tops[] = {84, 98, 112, 126, 140};
    for (int i = 0; i < 5; ++i) {
        // All five labels start with this same placeholder, so finding it later means that no
        // record has reached the label.
        EXPECT_EQ(labels[i]->text, "lbl5");
        EXPECT_EQ(labels[i]->left, 492);
        EXPECT_EQ(labels[i]->top, tops[i]);
    }
    EXPECT_EQ(w.lblTitle.left, 496);
    EXPECT_TRUE(w.lblTitle.text.empty());
}

TEST_F(DeviceMonitorTest, LogFollowsTheClockDateAndTheLoggingSetting) {
    rt.settings.loggingEnabled = true;
    DeviceMonitor w(rt, clock, 'A');
    EXPECT_EQ(w.theLog.FileName(), rt.appDir + "logs/A20040319.log");
    EXPECT_TRUE(w.theLog.Enabled());
    EXPECT_TRUE(w.theLog.Append());

    clock.Set({2004, 3, 20, 0, 0, 0, 0});
    // The base window decodes no fields, so any text that is not blank will do as a body. Taking
    // it on the new date moves both the log file and the running day.
    w.TakeRecord("x");
    EXPECT_EQ(w.theLog.FileName(), rt.appDir + "logs/A20040320.log");
    EXPECT_EQ(w.Day(), 20);

    // The changed setting is checked on a newly built window only; the first one is not looked at
    // again.
    rt.settings.loggingEnabled = false;
    DeviceMonitor off(rt, clock, 'B');
    EXPECT_FALSE(off.theLog.Enabled());
}

// The minute and second tests of the schedule, for a device with offset 3.
struct ScheduleCase {
    // The record's time of day. With offset 3 the saving second is 45 + 3 = 48.
    int h, m, s;
    bool saveStats;
    // The expected hook letters in order; an empty string means that no step may run.
    const char* calls;
    int daysLater = 0; // the record's date after the running day
};

class ScheduleTest : public MonitorFixture, public ::testing::WithParamInterface<ScheduleCase> {};

TEST_P(ScheduleTest, RunsTheStepsOfItsSecond) {
    const ScheduleCase& c = GetParam();
    Probe w(rt, clock, '3');
    w.SetOffset(3);
    w.SetKeepsStats(c.saveStats);
    text::DateTime stamp = fakes::At(w, c.h, c.m, c.s);
    // The day is simply added to, with no carry into the next month. From the 19th, 1 gives the
    // 20th; on the last day of a month it would give no valid date.
    stamp.day += c.daysLater;
    w.TakeRecord("1,2", stamp);
    EXPECT_EQ(w.calls, c.calls);
    // The record's time is stored whether or not a step ran, so this holds for the cases with no
    // letters too.
    EXPECT_EQ(w.LastRecord()->hour, c.h);
    EXPECT_EQ(w.LastRecord()->minute, c.m);
    EXPECT_EQ(w.LastRecord()->second, c.s);
}

// Minutes ending in 5 save today's figures, and 23:59 saves them and then the day. A reset hangs
// on the date and not on the time: 00:00:00 on the running date does nothing, while 00:00:01 on
// the next date still closes the old day, so a missed second 0 loses nothing. Without stats only
// the reset is left.
INSTANTIATE_TEST_SUITE_P(
    Offset3, ScheduleTest,
    ::testing::Values(ScheduleCase{0, 5, 48, true, "T"}, ScheduleCase{14, 55, 48, true, "T"},
                      ScheduleCase{14, 55, 45, true, ""}, // another device's second
                      ScheduleCase{14, 50, 48, true, ""}, ScheduleCase{14, 56, 48, true, ""},
                      ScheduleCase{14, 59, 48, true, ""}, ScheduleCase{23, 59, 48, true, "TD"},
                      ScheduleCase{23, 59, 48, false, ""}, ScheduleCase{14, 5, 48, false, ""},
                      // the next date closes the running day first
                      ScheduleCase{0, 0, 0, true, "TDN", 1}, ScheduleCase{0, 0, 1, true, "TDN", 1},
                      ScheduleCase{0, 0, 0, false, "N", 1}, ScheduleCase{0, 0, 0, true, ""},
                      ScheduleCase{12, 0, 0, true, ""}));

// A replayed line carries its logged minute and second 0: one logged at
// 00:00 starts the day, on the day it is replayed; no other runs a step.
TEST_F(DeviceMonitorTest, ALoggedMidnightLineStartsTheDayItIsTakenIn) {
    Probe w(rt, clock, '3');
    w.SetOffset(3);
    w.SetKeepsStats(true);
    // A date unlike the clock's, so that the last check can tell which of the two the reset takes.
    w.SetDay(2004, 3, 5);
    // 0:05 and 23:59 are saving minutes, but a replayed line has second 0 and never 48, so they
    // save nothing.
    for (const auto& [h, m] : {std::pair{0, 5}, {0, 10}, {23, 59}, {0, 1}})
        w.TakeLogged("1,2", h, m);
    EXPECT_EQ(w.calls, "");
    w.TakeLogged("1,2", 0, 0);
    EXPECT_EQ(w.calls, "N");
    EXPECT_EQ(w.Day(), 19);
}

TEST_F(DeviceMonitorTest, BlankBodyStoresNoTimeAndRunsNoStep) {
    Probe w(rt, clock, '3');
    w.SetOffset(3);
    w.SetKeepsStats(true);
    // With a body this time would give TD. Spaces and tabs alone count as blank.
    w.TakeRecord(" \t ", fakes::At(w, 23, 59, 48));
    w.TakeRecord("", fakes::At(w, 0, 0, 0));
    EXPECT_EQ(w.calls, "");
    EXPECT_FALSE(w.LastRecord());
}

TEST_F(DeviceMonitorTest, TakeRecordUsesTheClock) {
    Probe w(rt, clock, '0');
    w.SetKeepsStats(true);
    // No offset was set, so the saving second is 45 itself. The stamp comes from the clock, as
    // TakeRecord gets only a body.
    clock.SetTime(23, 59, 45);
    w.TakeRecord("1");
    EXPECT_EQ(w.calls, "TD");
    EXPECT_EQ(w.LastRecord()->hour, 23);
    EXPECT_EQ(w.LastRecord()->second, 45);
}

TEST_F(DeviceMonitorTest, NewDayClearsChartAndKwhCellButKeepsFilterState) {
    DeviceMonitor w(rt, clock, 'A');
    // Points are placed at the last record's time, so a record has to come before them.
    w.TakeRecord("1", fakes::At(w, 14, 0, 0));
    w.AddPoint(0, 1);
    w.AddPoint(4, 5);
    // The order is divisor, clipping in percent, smoothing. Starting from 3, an input of 5 lies
    // within 100 percent and passes unclipped, and the smoothed value becomes 3 + 0.5 x (5 - 3) =
    // 4.
    w.SetFactors({w.Factors().divisor, 100.0, 0.5});
    w.Filter(3);
    w.Filter(5);
    w.valueGrid.SetCell(1, 4, "12.3");
    w.NewDay(fakes::At(w, 0, 0, 0));
    for (auto& s : w.chart.series)
        EXPECT_TRUE(s.Points().empty());
    EXPECT_EQ(w.valueGrid.Cell(1, 4), "0.0");
    EXPECT_DOUBLE_EQ(w.LastValue(), 5);
    EXPECT_DOUBLE_EQ(w.SmoothValue(), 4);
}

TEST_F(DeviceMonitorTest, AddPointUsesTheRecordTime) {
    DeviceMonitor w(rt, clock, 'A');
    w.TakeRecord("1", fakes::At(w, 14, 5, 30));
    w.AddPoint(1, 13.5);
    ASSERT_EQ(w.chart.series[1].Points().size(), 1u);
    EXPECT_DOUBLE_EQ(w.chart.series[1].Points()[0].x, text::TimeOfDay(14, 5, 30, 0));
    EXPECT_DOUBLE_EQ(w.chart.series[1].Points()[0].y, 13.5);
    EXPECT_TRUE(w.chart.series[0].Points().empty());
}

struct FilterCase {
    const char* name;
    // Clipping is a percentage of the last clipped value; smoothing is the share of the step
    // towards the new value that is taken, so 1 means none.
    double clipping, smoothing;
    // Both lists need the same length, as the test walks the inputs and reads the output at the
    // same index.
    std::vector<double> in, out;
};

class FilterTest : public MonitorFixture, public ::testing::WithParamInterface<FilterCase> {};

TEST_P(FilterTest, ClipsAndSmooths) {
    const FilterCase& c = GetParam();
    DeviceMonitor w(rt, clock, 'A');
    w.SetFactors({w.Factors().divisor, c.clipping, c.smoothing});
    // One window takes the whole list, so each result depends on the inputs before it.
    for (std::size_t i = 0; i < c.in.size(); ++i)
        EXPECT_NEAR(w.Filter(c.in[i]), c.out[i], 1e-9) << c.name << " input " << i;
}

// In the first case the smoothed values are 50 + 0.2 x (55 - 50) = 51 and then 51 + 0.2 x (49.5 -
// 51) = 50.7. The next clip is measured from the clipped 55, not from the smoothed 51: 55 less 10
// percent is 49.5.
INSTANTIATE_TEST_SUITE_P(Cases, FilterTest,
                         ::testing::Values(
                             // clipped 50, 55, 49.5
                             FilterCase{"clip", 10, 0.2, {50, 80, 40}, {50, 51, 50.7}},
                             // a clipped value of 0 lets the next input through unclipped; the
                             // smoothing goes on
                             FilterCase{"zero", 100, 0.5, {50, 0, 80}, {50, 25, 52.5}},
                             FilterCase{"no smoothing", 10, 1, {50, 80, 40}, {50, 55, 49.5}},
                             // below zero hi < lo: everything at or above hi is clipped to hi
                             FilterCase{"negative", 10, 1, {-50, -40, -70}, {-50, -55, -49.5}}),
                         [](const auto& p) {
                             // GoogleTest accepts no spaces in a test name, so "no smoothing" is
                             // registered as no_smoothing.
                             std::string n = p.param.name;
                             for (auto& ch : n)
                                 if (ch == ' ')
                                     ch = '_';
                             return n;
                         });

TEST_F(DeviceMonitorTest, WriteLogLineStampsTheCurrentMinute) {
    rt.settings.loggingEnabled = true;
    DeviceMonitor w(rt, clock, 'A');
    clock.SetTime(14, 4, 15);
    w.WriteLogLine("A,00,61");
    // The line waits in the log's buffer until this flush; reading the file before it would not
    // find the line.
    w.theLog.FlushBuffer();
    const std::string text = FileText(w.theLog.FileName());
    EXPECT_NE(text.find(" : 14:04,A,00,61"), std::string::npos) << text;
}

TEST_F(DeviceMonitorTest, LoadPositionDefaultsAndStoredKeys) {
    {
        // The inner block ends this window before the settings file is written and a second window
        // reads it.
        DeviceMonitor w(rt, clock, 'A');
        w.form.name = "chartA";
        w.form.bounds = {1, 2, 3, 4};
        w.LoadPosition();
        EXPECT_EQ(w.form.bounds.left, 148);
        EXPECT_EQ(w.form.bounds.top, 0);
        EXPECT_EQ(w.form.bounds.width, 3); // the current width
        EXPECT_EQ(w.form.bounds.height, 186);
    }
    settings::IniFile ini(rt.SettingsPath());
    // Upper case on purpose: the window looks for chartA and top, and names must match whatever
    // their case. With only this key stored, each of the others falls back to its own default.
    ini.WriteInteger("CHARTA", "TOP", 77);
    ini.Save();
    DeviceMonitor w(rt, clock, 'A');
    w.form.name = "chartA";
    w.LoadPosition();
    EXPECT_EQ(w.form.bounds.left, 148);
    EXPECT_EQ(w.form.bounds.top, 77);
    EXPECT_EQ(w.form.bounds.width, 632);
    EXPECT_EQ(w.form.bounds.height, 186);
}

TEST_F(DeviceMonitorTest, FormDestroyWritesGeometryInItsOrder) {
    Probe w(rt, clock, 'A');
    w.form.name = "chartA";
    w.form.bounds = {10, 20, 600, 190};
    w.SetKeepsStats(true);
    w.FormDestroy();
    // Destroying the window saves today's figures but adds no entry for the day, hence no D.
    EXPECT_EQ(w.calls, "T");
    const settings::IniFile ini = Settings();
    // The keys come back in file order, so this checks the order of writing as well as the names.
    EXPECT_EQ(ini.ReadSection("chartA"),
              (std::vector<std::string>{"left", "top", "width", "height"}));
    EXPECT_EQ(ini.ReadInteger("chartA", "left", 0), 10);
    EXPECT_EQ(ini.ReadInteger("chartA", "top", 0), 20);
    EXPECT_EQ(ini.ReadInteger("chartA", "width", 0), 600);
    EXPECT_EQ(ini.ReadInteger("chartA", "height", 0), 190);
}

TEST_F(DeviceMonitorTest, CloseAndDestroyWithoutSaveStatsSaveNothing) {
    rt.settings.loggingEnabled = true;
    Probe w(rt, clock, 'A');
    w.form.name = "chartA";
    w.form.visible = true;
    w.WriteLogLine("A,1");
    w.FormClose();
    EXPECT_FALSE(w.form.visible);
    EXPECT_EQ(w.calls, "");
    EXPECT_EQ(w.theLog.BufferedEntries(), 0u); // flushed all the same
    w.FormDestroy();
    EXPECT_EQ(w.calls, "");
}

TEST_F(DeviceMonitorTest, FormDestroyTriesEveryStepBeforeReportingAFailedFlush) {
    rt.settings.loggingEnabled = true;
    // With its directory gone the log cannot be written, which makes the flush fail.
    std::filesystem::remove_all(dir_ / "logs");
    Probe w(rt, clock, 'A');
    w.form.name = "chartA";
    w.SetKeepsStats(true);
    w.WriteLogLine("A,1");
    EXPECT_THROW(w.FormDestroy(), std::runtime_error);
    EXPECT_EQ(w.calls, "T");
    // The height is the last geometry key written, so its presence shows that the whole group was
    // saved despite the failure.
    EXPECT_TRUE(Settings().ValueExists("chartA", "height"));
}

} // namespace
} // namespace kestrano::monitors
