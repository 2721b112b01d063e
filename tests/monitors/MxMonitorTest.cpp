/*
 * Feeds MX record bodies to an MxMonitor and checks what each one leaves behind: grid cells,
 * status labels, chart points, the day's values and the smoothed panel voltage in rt, which
 * monitors share. The fixture gives each test its own folder, run-time values and clock. Bodies go
 * straight to TakeRecord with a time built by fakes::At, so the order of the calls is the order of
 * the day. Several tests depend on state left by earlier records, on NewDay between them, or on a
 * record that throws part way through.
 */
#include "monitors/MxMonitor.h"

#include "MonitorFixture.h"
#include "Records.h"
#include "Stamp.h"
#include "text/Text.h"

#include <gtest/gtest.h>
#include <string>

namespace kestrano::monitors {
namespace {

using testing::MonitorFixture;

// TakeRecord wants the body alone, so the address letter and its comma are cut off the front.
const std::string kTestBody = fakes::MxRecord({}).substr(2);

// field 1, chrgrAmps, pvAmps, pvVolts, dayKwh (tenths), field 6, auxMode,
// errorMode, chrgrMode, battery (tenths), two unused, checksum
std::string MxBody(int chrgr, int pv, const std::string& pvVolts, int dayKwh = 161,
                   int batt = 134) {
    // The last field stays 052 whatever the values are, so these bodies work only as long as
    // TakeRecord does not check the sum. Panel volts are passed as text so that a test can send a
    // fraction; the defaults 161 and 134 read as 16.1 kWh and 13.4 V.
    return "00," + std::to_string(chrgr) + "," + std::to_string(pv) + "," + pvVolts + "," +
           std::to_string(dayKwh) + ",00,00,000,01," + std::to_string(batt) + ",000,000,052";
}

class MxMonitorTest : public MonitorFixture {};

TEST_F(MxMonitorTest, CreateLaysOutTheMxWindow) {
    MxMonitor w(rt, clock, 'A');
    EXPECT_EQ(w.form.caption, "Kestrano - MX60 Controller - A");
    EXPECT_EQ(w.valueGrid.ColCount(), 3);
    EXPECT_EQ(w.valueGrid.Cell(1, 0), "Charger");
    EXPECT_EQ(w.valueGrid.Cell(2, 0), "Panels");
    for (int c = 1; c <= 2; ++c)
        for (int r = 3; r <= 4; ++r)
            EXPECT_EQ(w.valueGrid.Cell(c, r), "0.0");
    const char* titles[] = {"chrgr Amps", "chrgr Volts", "panel Amps", "panel Volts",
                            "avg PV Volts"};
    for (std::size_t i = 0; i < 5; ++i)
        EXPECT_EQ(w.chart.series[i].title, titles[i]);
    // Starts above any real battery voltage, so the first record becomes the low.
    EXPECT_DOUBLE_EQ(w.Values().batteryLow, 999.9);
    EXPECT_EQ(w.Values().chargerAmpsMax, 0);
}

TEST_F(MxMonitorTest, TheTestLine) {
    MxMonitor w(rt, clock, 'A');
    // Second 0 matters here: this record adds a point to each series, while one at second 30 adds
    // none.
    w.TakeRecord(kTestBody, fakes::At(w, 14, 4, 0));
    EXPECT_EQ(w.valueGrid.Cell(1, 1), "13.4");
    EXPECT_EQ(w.valueGrid.Cell(2, 1), "44");
    EXPECT_EQ(w.valueGrid.Cell(1, 2), "61");
    EXPECT_EQ(w.valueGrid.Cell(2, 2), "21");
    // Watts are amps times volts, shown without decimals: 61 x 13.4 = 817.4 for the charger, 21 x
    // 44 = 924 for the panels.
    EXPECT_EQ(w.valueGrid.Cell(1, 3), "817");
    EXPECT_EQ(w.valueGrid.Cell(2, 3), "924");
    EXPECT_EQ(w.valueGrid.Cell(2, 4), "16.1");
    EXPECT_EQ(w.valueGrid.Cell(1, 4), "0.8"); // 817.4 / 1000
    EXPECT_EQ(w.statusLabels[MxMonitor::kAuxModeLine].text, "Aux Output Mode: Disabled");
    EXPECT_EQ(w.statusLabels[MxMonitor::kErrorModeLine].text, "Error Mode: n/a");
    EXPECT_EQ(w.statusLabels[MxMonitor::kChargerModeLine].text, "Charger Mode: Float");
    EXPECT_EQ(w.statusLabels[MxMonitor::kMaxChargerAmpsLine].text, "Max Chrgr Amps: 61");
    EXPECT_EQ(w.statusLabels[MxMonitor::kBatteryRangeLine].text, "Battery Low:13.4 High:13.4");
    EXPECT_EQ(rt.smoothedPvVolts, 44);
    EXPECT_DOUBLE_EQ(w.Values().pvVoltsMax, 44);
    EXPECT_EQ(w.Values().pvAmpsMax, 21);
    EXPECT_DOUBLE_EQ(w.Values().controllerKwh, 16.1);
    EXPECT_NEAR(w.Values().chargerKwh, 0.8174, 1e-12);
    // In the order of the chart's titles; the last 44 is the smoothed level, equal to the raw
    // volts after a single record.
    const double expected[] = {61, 13.4, 21, 44, 44};
    for (std::size_t i = 0; i < 5; ++i) {
        // ASSERT rather than EXPECT, because the next line indexes the first point.
        ASSERT_EQ(w.chart.series[i].Points().size(), 1u) << i;
        EXPECT_DOUBLE_EQ(w.chart.series[i].Points()[0].y, expected[i]) << i;
    }
}

TEST_F(MxMonitorTest, SecondThirtyAddsNoPoint) {
    MxMonitor w(rt, clock, 'A');
    w.TakeRecord(kTestBody, fakes::At(w, 14, 4, 30));
    for (auto& s : w.chart.series)
        EXPECT_TRUE(s.Points().empty());
}

TEST_F(MxMonitorTest, MaxLabelOnlyWhenTheMaximumGrows) {
    MxMonitor w(rt, clock, 'A');
    w.TakeRecord(MxBody(0, 0, "40"), fakes::At(w, 14, 4, 1));
    EXPECT_EQ(w.statusLabels[MxMonitor::kMaxChargerAmpsLine].text,
              "lbl5"); // 0 does not beat the first day's 0
    w.TakeRecord(MxBody(30, 0, "40"), fakes::At(w, 14, 4, 2));
    EXPECT_EQ(w.statusLabels[MxMonitor::kMaxChargerAmpsLine].text, "Max Chrgr Amps: 30");
    // A marker shows whether the label is written at all; rewriting the same "30" would otherwise
    // go unnoticed. Neither an equal nor a lower current may replace it.
    w.statusLabels[MxMonitor::kMaxChargerAmpsLine].text = "marker";
    w.TakeRecord(MxBody(30, 0, "40"), fakes::At(w, 14, 4, 3));
    w.TakeRecord(MxBody(10, 0, "40"), fakes::At(w, 14, 4, 4));
    EXPECT_EQ(w.statusLabels[MxMonitor::kMaxChargerAmpsLine].text, "marker");
    // NewDay sets the maxima to -99, not to the 0 of a new window, so even a 0 A record beats them
    // and writes the label.
    w.NewDay(fakes::At(w, 0, 0, 0));
    EXPECT_EQ(w.Values().chargerAmpsMax, -99);
    EXPECT_EQ(w.Values().pvAmpsMax, -99);
    w.TakeRecord(MxBody(0, 0, "40"), fakes::At(w, 0, 0, 5));
    EXPECT_EQ(w.statusLabels[MxMonitor::kMaxChargerAmpsLine].text, "Max Chrgr Amps: 0");
    EXPECT_EQ(w.Values().pvAmpsMax, 0);
}

TEST_F(MxMonitorTest, BatteryLabelFollowsLowAndHigh) {
    MxMonitor w(rt, clock, 'A');
    // 13.0 sets both ends, 14.2 raises the high and 12.5 lowers the low. The later 13.3 lies
    // between them and must leave the label alone.
    w.TakeRecord(MxBody(1, 1, "40", 10, 130), fakes::At(w, 14, 4, 1));
    w.TakeRecord(MxBody(1, 1, "40", 10, 142), fakes::At(w, 14, 4, 2));
    w.TakeRecord(MxBody(1, 1, "40", 10, 125), fakes::At(w, 14, 4, 3));
    EXPECT_EQ(w.statusLabels[MxMonitor::kBatteryRangeLine].text, "Battery Low:12.5 High:14.2");
    w.statusLabels[MxMonitor::kBatteryRangeLine].text = "marker";
    w.TakeRecord(MxBody(1, 1, "40", 10, 133), fakes::At(w, 14, 4, 4));
    EXPECT_EQ(w.statusLabels[MxMonitor::kBatteryRangeLine].text, "marker");
}

TEST_F(MxMonitorTest, SgLevelTakesTheRawPathUntilPositive) {
    rt.settings.clipping = 10;
    rt.settings.smoothing = 0.2;
    MxMonitor w(rt, clock, 'A');
    w.TakeRecord(MxBody(1, 1, "0"), fakes::At(w, 14, 4, 1));
    EXPECT_EQ(rt.smoothedPvVolts, 0);
    EXPECT_DOUBLE_EQ(w.LastValue(), 0); // filter not called
    // The level is still 0, so this record also bypasses the filter: 50 is stored as it came and
    // LastValue stays 0.
    w.TakeRecord(MxBody(1, 1, "50"), fakes::At(w, 14, 4, 2));
    EXPECT_EQ(rt.smoothedPvVolts, 50);
    EXPECT_DOUBLE_EQ(w.LastValue(), 0);
    w.TakeRecord(MxBody(1, 1, "50"), fakes::At(w, 14, 4, 3)); // filter: 50
    // The filter's last value is 50, so 80 is cut to 50 + 10 % = 55, then smoothed to 50 + 0.2 x
    // (55 - 50) = 51. LastValue keeps the clipped 55, not the 51.
    w.TakeRecord(MxBody(1, 1, "80"), fakes::At(w, 14, 4, 4)); // clipped 55, smoothed 51
    EXPECT_EQ(rt.smoothedPvVolts, 51);
    EXPECT_DOUBLE_EQ(w.LastValue(), 55);

    // a second controller sets the shared level with its own filter state
    MxMonitor other(rt, clock, 'B');
    // The shared level is already positive, so B filters at once, but its filter has no earlier
    // value and passes 70 through. Had it used A's state, 70 would have been clipped.
    other.TakeRecord(MxBody(1, 1, "70"), fakes::At(other, 14, 4, 5));
    EXPECT_EQ(rt.smoothedPvVolts, 70);
    EXPECT_DOUBLE_EQ(w.LastValue(), 55);
}

TEST_F(MxMonitorTest, FractionalPvVoltsFailAtPanelWatts) {
    MxMonitor w(rt, clock, 'A');
    try {
        // 44.5 is accepted as the panel voltage, but the panel watts need a whole number and
        // throw. What is set before that step stays changed; the watts, energy and chart after it
        // keep their starting values.
        w.TakeRecord(MxBody(61, 21, "44.5"), fakes::At(w, 14, 4, 0));
        FAIL() << "no error";
    } catch (const text::ConvertError& e) {
        EXPECT_STREQ(e.what(), "'44.5' is not a valid integer value");
    }
    EXPECT_EQ(rt.smoothedPvVolts, 44); // a half goes to the even neighbour
    EXPECT_DOUBLE_EQ(w.Values().pvVoltsMax, 44.5);
    EXPECT_EQ(w.valueGrid.Cell(2, 1), "44.5");
    EXPECT_EQ(w.valueGrid.Cell(2, 3), "0.0");
    EXPECT_DOUBLE_EQ(w.Values().controllerKwh, 0);
    EXPECT_DOUBLE_EQ(w.Values().chargerKwh, 0);
    for (auto& s : w.chart.series)
        EXPECT_TRUE(s.Points().empty());
}

TEST_F(MxMonitorTest, IntegerFieldsRejectFractionsAndEmptyBodyFails) {
    MxMonitor w(rt, clock, 'A');
    // Characters 3 and 4 are the charger amps "61", after "00,"; the replacement relies on that
    // two-digit value.
    EXPECT_THROW(w.TakeRecord(MxBody(61, 21, "44").replace(3, 2, "12.5"), fakes::At(w, 14, 4, 0)),
                 text::ConvertError);
    EXPECT_THROW(w.TakeRecord("", fakes::At(w, 14, 4, 0)), text::ConvertError);
}

TEST_F(MxMonitorTest, AxisAndHoursReadForEveryRecord) {
    MxMonitor w(rt, clock, 'A');
    // Changed after the window was made, so the checks pass only if TakeRecord reads the settings
    // itself.
    rt.settings.mxAuto = false;
    rt.settings.mxMaximum = 70;
    rt.settings.mxMinimum = 5;
    rt.settings.mxStartTime = 7;
    rt.settings.mxEndTime = 13;
    w.TakeRecord(kTestBody, fakes::At(w, 14, 0, 0));
    EXPECT_FALSE(w.chart.leftAxis.automatic);
    EXPECT_DOUBLE_EQ(w.chart.leftAxis.maximum, 70);
    EXPECT_DOUBLE_EQ(w.chart.leftAxis.minimum, 5);
    EXPECT_EQ(w.StartHour(), 7);
    EXPECT_EQ(w.EndHour(), 13);
    EXPECT_TRUE(
        w.chart.series[MxMonitor::kChargerAmpsPlot].Points().empty()); // 14 is past the last hour
}

TEST_F(MxMonitorTest, NewDayKeepsTheControllerCount) {
    MxMonitor w(rt, clock, 'A');
    w.TakeRecord(kTestBody, fakes::At(w, 14, 0, 0));
    w.NewDay(fakes::At(w, 0, 0, 0));
    // This count comes from the record's own day field, so it stands until the next record brings
    // a new one; chargerKwh is summed by the monitor and starts again at 0.
    EXPECT_DOUBLE_EQ(w.Values().controllerKwh, 16.1);
    EXPECT_DOUBLE_EQ(w.Values().chargerKwh, 0);
    EXPECT_DOUBLE_EQ(w.Values().pvVoltsMax, 0);
    EXPECT_DOUBLE_EQ(w.Values().batteryHigh, 0);
    EXPECT_DOUBLE_EQ(w.Values().batteryLow, 999.9);
}

} // namespace
// The readings carry the values the grid and labels show, without their
// captions; a record that fails keeps the fields before the failing one.
TEST_F(MxMonitorTest, ReadingsAreTheValuesShown) {
    MxMonitor w(rt, clock, 'A');
    EXPECT_FALSE(w.Readings().lastRecord);
    w.TakeRecord(kTestBody, fakes::At(w, 10, 0, 30));
    const DeviceReadings d = w.Readings();
    EXPECT_EQ(d.kind, DeviceKind::MX);
    EXPECT_EQ(d.address, 'A');
    EXPECT_EQ(d.lastRecord, (RecordTime{10, 0, 30}));
    // Readings hands out a pointer to the monitor's own values, not a copy, so they change with
    // the next record.
    ASSERT_EQ(d.mx, &w.Values());
    EXPECT_EQ(d.fx, nullptr);
    // A reference, so the checks after the failing record below see the values as that record left
    // them.
    const MxReadings& r = w.Values();
    EXPECT_EQ(r.chargerAmps, 61);
    EXPECT_EQ(r.pvWatts, 924);
    EXPECT_DOUBLE_EQ(r.controllerKwh, 16.1);
    EXPECT_EQ(r.chargerMode, "Float");
    EXPECT_EQ(r.errorText, "000");
    EXPECT_EQ(w.ChargerModeLabel().text, "Charger Mode: " + *r.chargerMode);
    EXPECT_EQ(w.BatteryRangeLabel().text, MxBatteryRangeLabel(r));

    // Field 5, the day's kWh, is "x": the amps and volts before it are stored, and nothing after
    // it is reached.
    EXPECT_THROW(w.TakeRecord("00,50,20,40,x", fakes::At(w, 10, 0, 31)), text::ConvertError);
    EXPECT_EQ(r.chargerAmps, 50);
    EXPECT_EQ(r.pvVolts, 40.0);
    EXPECT_DOUBLE_EQ(r.controllerKwh, 16.1); // field 5 failed: the record before's
    EXPECT_EQ(r.chargerWatts, 61 * 13.4);    // of the last whole record
    // The time of the last record moves on even though that record failed.
    EXPECT_EQ(w.Readings().lastRecord, (RecordTime{10, 0, 31}));
}

} // namespace kestrano::monitors
