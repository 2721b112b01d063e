/*
 * Feeds whole FX records to the window and checks what each one leaves behind: grid cells, status
 * labels, energy totals, maxima, chart points, alarm flags and the daily entries in the settings
 * file. A few tests run MX windows alongside, where the two kinds treat the same input differently
 * or must both keep their totals intact. Bodies come from small builders or are written out, and
 * the stamp passed with them decides whether a record is plotted or sets off a save. With the
 * fixture's divisor a record adds its watts / 1000 to the kWh, so one record of 490 W counts as
 * 0.49. Cells are filled while the fields are being read, but totals and maxima only after the
 * record has been read to its end, which is why failing records get tests of their own.
 */
#include "monitors/FxMonitor.h"

#include "MonitorFixture.h"
#include "Stamp.h"
#include "acquisition/Records.h"
#include "monitors/MxMonitor.h"
#include "text/Text.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace kestrano::monitors {
namespace {

using testing::MonitorFixture;

// invAmps, chrgrAmps, buyAmps, acIn, acOut, sellAmps, opMode, errorMode,
// acMode, battery, misc, warnMode, checksum
std::string FxBody(int inv, int chrgr, int buy, const std::string& acIn, int sell,
                   int errorMode = 0, int acMode = 2) {
    // Output volts, operating mode, battery, misc, warn mode and checksum are fixed. The input
    // voltage is passed as text so that its leading zero survives to the grid. The same 040 ends
    // every body, so the window cannot be holding it against the other fields.
    return std::to_string(inv) + "," + std::to_string(chrgr) + "," + std::to_string(buy) + "," +
           acIn + ",120," + std::to_string(sell) + ",02," + std::to_string(errorMode) + "," +
           std::to_string(acMode) + ",252,128,000,040";
}

// field 1, chrgrAmps, pvAmps, pvVolts, dayKwh (tenths), field 6, auxMode,
// errorMode, chrgrMode, battery (tenths), two unused, checksum
std::string MxBody(int chrgr, int pv, const std::string& pvVolts, int dayKwh, int batt) {
    // The energy and battery arguments are in tenths: 161 is 16.1 kWh and 134 is 13.4 V. The panel
    // voltage is text so that a test can put in something other than a plain number.
    return "00," + std::to_string(chrgr) + "," + std::to_string(pv) + "," + pvVolts + "," +
           std::to_string(dayKwh) + ",00,00,000,01," + std::to_string(batt) + ",000,000,052";
}
// For tests that care about the panel voltage alone; the other arguments are ordinary values that
// decode.
std::string MxBody(const std::string& pvVolts) {
    return MxBody(10, 5, pvVolts, 161, 134);
}

class FxMonitorTest : public MonitorFixture {};

TEST_F(FxMonitorTest, CreateLaysOutTheFxWindow) {
    FxMonitor w(rt, clock, '0');
    EXPECT_EQ(w.form.caption, "Kestrano - FX60 Controller - 0");
    // The chart gives up 44 of the base window's 489 pixels, as the grid needs a fourth column and
    // starts further left.
    EXPECT_EQ(w.chart.bounds.width, 445);
    EXPECT_EQ(w.valueGrid.ColCount(), 4);
    EXPECT_EQ(w.valueGrid.bounds.left, 448);
    EXPECT_EQ(w.valueGrid.bounds.width, 173);
    EXPECT_EQ(w.valueGrid.Cell(0, 1), "volts:"); // kept through the resize
    EXPECT_EQ(w.valueGrid.Cell(1, 0), "Line");
    EXPECT_EQ(w.valueGrid.Cell(2, 0), "Charger");
    EXPECT_EQ(w.valueGrid.Cell(3, 0), "Inv");
    for (int c = 1; c <= 3; ++c)
        EXPECT_EQ(w.valueGrid.Cell(c, 4), "0.0");
    EXPECT_EQ(w.statusLabels[FxMonitor::kOperatingModeLine].left, 450);
    EXPECT_EQ(w.chart.series[FxMonitor::kLineWattsPlot].title, "Line Watts");
    EXPECT_EQ(w.chart.series[FxMonitor::kChargerWattsPlot].title, "Chrgr Watts");
    EXPECT_EQ(w.chart.series[FxMonitor::kInverterWattsPlot].title, "Inv Watts");
    EXPECT_EQ(w.chart.series[3].title, ".");
    // A new window starts its maxima at 0, unlike a window that has been through a day change.
    EXPECT_DOUBLE_EQ(w.Values().lineAmpsMax, 0.0);
}

TEST_F(FxMonitorTest, DecodesGridAndLabels) {
    FxMonitor w(rt, clock, '0');
    // Inverter 2 A, charger 5 A, nothing bought or sold, 98 V in and 121 V out.
    w.TakeRecord("02,05,00,098,121,00,02,000,02,252,128,001,040", fakes::At(w, 14, 3, 7));
    EXPECT_EQ(w.valueGrid.Cell(1, 1), "098"); // as received
    EXPECT_EQ(w.valueGrid.Cell(3, 1), "121");
    // A record has no voltage for the charger; its watts below are worked out with the input
    // voltage.
    EXPECT_EQ(w.valueGrid.Cell(2, 1), "n/a");
    EXPECT_EQ(w.valueGrid.Cell(3, 2), "2");
    EXPECT_EQ(w.valueGrid.Cell(2, 2), "5");
    EXPECT_EQ(w.valueGrid.Cell(2, 3), "490"); // 98 x 5
    EXPECT_EQ(w.valueGrid.Cell(3, 3), "240"); // 121 x 2 = 242
    EXPECT_EQ(w.valueGrid.Cell(2, 4), "0.5"); // 490 / 1000
    EXPECT_EQ(w.statusLabels[FxMonitor::kOperatingModeLine].text, "Operating Mode: Inv On");
    EXPECT_EQ(w.statusLabels[FxMonitor::kErrorModeLine].text, "Error Mode: ");
    EXPECT_EQ(w.statusLabels[FxMonitor::kAcModeLine].text, "AC Mode: AC Use");
    EXPECT_EQ(w.statusLabels[FxMonitor::kMiscInfoLine].text, "Misc Info: Aux ON");
    EXPECT_EQ(w.statusLabels[FxMonitor::kWarnModeLine].text, "Warn Mode: AC input freq high");
    EXPECT_DOUBLE_EQ(w.Values().chargerKwh, 0.49);
    // The total takes the exact 242 W, not the 240 shown in the cell.
    EXPECT_DOUBLE_EQ(w.Values().inverterKwh, 0.242);
    EXPECT_DOUBLE_EQ(w.Values().inverterAmpsMax, 2);
    EXPECT_DOUBLE_EQ(w.Values().chargerAmpsMax, 5);
    // second 7: counted, not plotted
    EXPECT_TRUE(w.chart.series[FxMonitor::kLineWattsPlot].Points().empty());
}

struct LineCase {
    int buy, sell;
    const char* ampsCell;
    const char* wattsCell;
    // The exact line watts, (buy - sell) x 120, from which the energy and the plotted point are
    // taken.
    double watts;
};

class FxLineTest : public MonitorFixture, public ::testing::WithParamInterface<LineCase> {};

TEST_P(FxLineTest, LineValuesGoToTheNearestTenHalvesToEven) {
    const LineCase& c = GetParam();
    FxMonitor w(rt, clock, '0');
    // Second 0, so that the record is plotted as well as counted.
    w.TakeRecord(FxBody(0, 0, c.buy, "120", c.sell), fakes::At(w, 14, 4, 0));
    EXPECT_EQ(w.valueGrid.Cell(1, 2), c.ampsCell);
    EXPECT_EQ(w.valueGrid.Cell(1, 3), c.wattsCell);
    // Selling counts as negative, so it takes the line's total below zero.
    EXPECT_DOUBLE_EQ(w.Values().lineKwh, c.watts / 1000.0);
    ASSERT_EQ(w.chart.series[FxMonitor::kLineWattsPlot].Points().size(), 1u);
    EXPECT_DOUBLE_EQ(w.chart.series[FxMonitor::kLineWattsPlot].Points()[0].y, c.watts); // unrounded
}

// 15 is halfway between 10 and 20 and goes to 20, while 25 also goes to 20, the even ten. Selling
// 3 A shows 0 with no minus sign, though its -360 W still count in full.
INSTANTIATE_TEST_SUITE_P(Cases, FxLineTest,
                         ::testing::Values(LineCase{12, 0, "10", "1440", 1440},
                                           LineCase{15, 0, "20", "1800", 1800},
                                           LineCase{25, 0, "20", "3000", 3000},
                                           LineCase{0, 10, "-10", "-1200", -1200},
                                           LineCase{0, 3, "0", "-360", -360}));

TEST_F(FxMonitorTest, FirstDayMaximaStartAtZero) {
    FxMonitor w(rt, clock, '0');
    w.TakeRecord(FxBody(0, 0, 0, "120", 10), fakes::At(w, 14, 4, 0));
    EXPECT_DOUBLE_EQ(w.Values().lineAmpsMax, 0.0); // a selling line never becomes the maximum
    // The day change puts the maxima at -999, so the same -10 A that could not beat 0 now becomes
    // the maximum.
    w.NewDay(fakes::At(w, 0, 0, 0));
    w.TakeRecord(FxBody(0, 0, 0, "120", 10), fakes::At(w, 14, 5, 0));
    EXPECT_DOUBLE_EQ(w.Values().lineAmpsMax, -10.0);
}

TEST_F(FxMonitorTest, SixFieldsFailAtTheOperatingMode) {
    FxMonitor w(rt, clock, '0');
    // The first five fields convert and fill their cells. The seventh is absent, and the error
    // comes before the line's cells, the labels, the totals, the maxima and the plot.
    EXPECT_THROW(w.TakeRecord("02,05,12,120,121,00", fakes::At(w, 14, 4, 0)), text::ConvertError);
    EXPECT_EQ(w.valueGrid.Cell(3, 2), "2");
    EXPECT_EQ(w.valueGrid.Cell(2, 2), "5");
    EXPECT_EQ(w.valueGrid.Cell(1, 1), "120");
    EXPECT_EQ(w.valueGrid.Cell(3, 1), "121");
    EXPECT_EQ(w.valueGrid.Cell(1, 2), ""); // the line step never ran
    EXPECT_EQ(w.statusLabels[FxMonitor::kOperatingModeLine].text, "lbl5");
    EXPECT_DOUBLE_EQ(w.Values().lineKwh, 0.0);
    EXPECT_DOUBLE_EQ(w.Values().chargerKwh, 0.0);
    EXPECT_DOUBLE_EQ(w.Values().inverterKwh, 0.0);
    EXPECT_DOUBLE_EQ(w.Values().inverterAmpsMax, 0.0);
    EXPECT_TRUE(w.chart.series[FxMonitor::kLineWattsPlot].Points().empty());
}

TEST_F(FxMonitorTest, BadNumberReportsItsText) {
    FxMonitor w(rt, clock, '0');
    try {
        w.TakeRecord("02,x5,12", fakes::At(w, 14, 4, 0));
        FAIL() << "no error";
    } catch (const text::ConvertError& e) {
        // The message quotes the field as received. The FX currents are read as floating point,
        // which gives this wording.
        EXPECT_STREQ(e.what(), "'x5' is not a valid floating point value");
    }
}

TEST_F(FxMonitorTest, FlagsAreRaisedAndNeverLowered) {
    FxMonitor w(rt, clock, '0');
    // Error value 8 raises the low battery flag; in the next record 32 raises the high battery
    // flag and AC mode 0 the missing AC one.
    w.TakeRecord(FxBody(0, 0, 0, "120", 0, 8, 2), fakes::At(w, 14, 4, 1));
    EXPECT_TRUE(rt.alarms.lowBattery);
    EXPECT_FALSE(rt.alarms.highBattery);
    EXPECT_FALSE(rt.alarms.noAc);
    w.TakeRecord(FxBody(0, 0, 0, "120", 0, 32, 0), fakes::At(w, 14, 4, 2));
    EXPECT_TRUE(rt.alarms.lowBattery);
    EXPECT_TRUE(rt.alarms.highBattery);
    EXPECT_TRUE(rt.alarms.noAc);
    EXPECT_EQ(w.statusLabels[FxMonitor::kAcModeLine].text, "AC Mode: No AC");
    // A record with no error and AC in use must leave all three flags up. They live in the
    // runtime, not in the window.
    w.TakeRecord(FxBody(0, 0, 0, "120", 0, 0, 2), fakes::At(w, 14, 4, 3));
    EXPECT_TRUE(rt.alarms.lowBattery);
    EXPECT_TRUE(rt.alarms.highBattery);
    EXPECT_TRUE(rt.alarms.noAc);
}

// The same records read with the table the MATE speaks; the alarm flags mean
// the same under both.
TEST_F(FxMonitorTest, ModeTextsFollowTheChosenTable) {
    struct Case {
        acquisition::FxModeTable table;
        std::string record;
        std::string opMode;
        std::string acMode;
    };
    // The first two pairs give the same record to both tables: mode 09 reads Sell Enabled or
    // Unused, and 10 reads Pass Thru or Support. In the last pair the operating codes differ too,
    // 90 and 07, while AC mode 04 is known to the Classic table only.
    const std::vector<Case> cases = {
        // PVSystemMonitor: selling through the AC input.
        {acquisition::FxModeTable::V330, "20,00,00,125,124,16,09,000,02,540,152,032,058",
         "Sell Enabled", "AC Use"},
        {acquisition::FxModeTable::Classic, "20,00,00,125,124,16,09,000,02,540,152,032,058",
         "Unused", "AC Use"},
        // A solarthing GVFX passing the line through.
        {acquisition::FxModeTable::V330, "00,00,02,123,123,00,10,000,02,252,008,000,035",
         "Pass Thru", "AC Use"},
        {acquisition::FxModeTable::Classic, "00,00,02,123,123,00,10,000,02,252,008,000,035",
         "Support", "AC Use"},
        {acquisition::FxModeTable::V330, "00,00,00,000,120,00,90,004,04,252,008,000,000",
         "FX Error: Over Temp", "unknown"},
        {acquisition::FxModeTable::Classic, "00,00,00,000,120,00,07,004,04,252,008,000,000",
         "Error", "Sell"},
    };
    for (const Case& c : cases) {
        // Set before the window is built, so that it applies to both the window and its record.
        rt.settings.fxModeTable = c.table;
        FxMonitor w(rt, clock, '1');
        w.TakeRecord(c.record, fakes::At(w, 14, 4, 1));
        EXPECT_EQ(w.statusLabels[FxMonitor::kOperatingModeLine].text, "Operating Mode: " + c.opMode)
            << c.record;
        EXPECT_EQ(w.statusLabels[FxMonitor::kAcModeLine].text, "AC Mode: " + c.acMode) << c.record;
    }
    for (const acquisition::FxModeTable table :
         {acquisition::FxModeTable::V330, acquisition::FxModeTable::Classic}) {
        rt.settings.fxModeTable = table;
        // Flags are never lowered, so those raised under the first table would break the check
        // that the second starts with none.
        rt.alarms = {};
        FxMonitor w(rt, clock, '0');
        w.TakeRecord(FxBody(0, 0, 0, "120", 0, 0, 2), fakes::At(w, 14, 4, 1));
        EXPECT_FALSE(rt.alarms.lowBattery || rt.alarms.highBattery || rt.alarms.noAc);
        // 40 is 8 + 32, so this one record has to raise both battery flags as well as the missing
        // AC one.
        w.TakeRecord(FxBody(0, 0, 0, "000", 0, 40, 0), fakes::At(w, 14, 4, 2));
        EXPECT_TRUE(rt.alarms.lowBattery);
        EXPECT_TRUE(rt.alarms.highBattery);
        EXPECT_TRUE(rt.alarms.noAc);
    }
}

TEST_F(FxMonitorTest, EmptyBodyOnlyReadsTheAxisAndHours) {
    FxMonitor w(rt, clock, '0');
    // Changed after the window was built, so the values checked below can only have come in with
    // the record.
    rt.settings.fxAuto = false;
    rt.settings.fxMaximum = 900;
    rt.settings.fxMinimum = -300;
    rt.settings.fxStartTime = 6;
    rt.settings.fxEndTime = 20;
    w.TakeRecord("", fakes::At(w, 14, 4, 0));
    EXPECT_FALSE(w.chart.leftAxis.automatic);
    EXPECT_DOUBLE_EQ(w.chart.leftAxis.maximum, 900);
    EXPECT_DOUBLE_EQ(w.chart.leftAxis.minimum, -300);
    // The hours are taken over along with the axis, though an empty body fills no cell.
    EXPECT_EQ(w.StartHour(), 6);
    EXPECT_EQ(w.EndHour(), 20);
    EXPECT_EQ(w.valueGrid.Cell(3, 2), "");
}

// The record decoder fails on an empty FX body at its first field; the
// monitor never hands it one. An MX body gets no such test: the monitor and
// its decoder fail alike, at the charger current.
TEST_F(FxMonitorTest, AnEmptyBodyIsIgnoredWhereTheDecoderFails) {
    EXPECT_THROW(acquisition::DecodeFx(""), text::ConvertError);
    FxMonitor w(rt, clock, '0');
    EXPECT_NO_THROW(w.TakeRecord("", fakes::At(w, 14, 4, 0)));
    EXPECT_EQ(w.statusLabels[FxMonitor::kOperatingModeLine].text, "lbl5");

    acquisition::MxRecord rec;
    EXPECT_THROW(acquisition::DecodeMx("", rec), text::ConvertError);
    // The record is passed in and filled field by field, so it can still be looked at after the
    // error. The first field is not converted and passes even when empty; the second one fails.
    EXPECT_EQ(rec.fieldsDone, 1);
    MxMonitor mx(rt, clock, 'A');
    try {
        mx.TakeRecord("", fakes::At(mx, 14, 4, 0));
        ADD_FAILURE() << "no error";
    } catch (const text::ConvertError& e) {
        // The MX charger current is read as an integer, hence the different wording from the FX
        // message.
        EXPECT_STREQ(e.what(), "'' is not a valid integer value");
    }
}

// The line and inverter voltages are shown as received, so a text that does
// not convert stands in its cell; the cells after it keep the record before.
TEST_F(FxMonitorTest, AVoltageThatFailsIsShownAsReceived) {
    FxMonitor w(rt, clock, '0');
    // A good record first, so that a cell left alone by the failing ones can be told from one
    // never filled.
    w.TakeRecord(FxBody(2, 5, 12, "098", 0), fakes::At(w, 14, 4, 1));
    EXPECT_EQ(w.valueGrid.Cell(1, 1), "098");
    // Both currents are already in their cells when the fourth field fails; the inverter's voltage
    // cell is not reached and keeps its 120.
    EXPECT_THROW(w.TakeRecord("03,06,12,1x0,121", fakes::At(w, 14, 4, 2)), text::ConvertError);
    EXPECT_EQ(w.valueGrid.Cell(3, 2), "3");
    EXPECT_EQ(w.valueGrid.Cell(2, 2), "6");
    EXPECT_EQ(w.valueGrid.Cell(1, 1), "1x0");
    EXPECT_EQ(w.valueGrid.Cell(3, 1), "120");
    // Now the input voltage converts and replaces the bad text, and the failure moves to the fifth
    // field.
    EXPECT_THROW(w.TakeRecord("03,06,12,120,12y", fakes::At(w, 14, 4, 3)), text::ConvertError);
    EXPECT_EQ(w.valueGrid.Cell(1, 1), "120");
    EXPECT_EQ(w.valueGrid.Cell(3, 1), "12y");
}

TEST_F(FxMonitorTest, PlotsOnlySecondZeroWithinTheHoursBothInclusive) {
    rt.settings.fxStartTime = 6;
    rt.settings.fxEndTime = 20;
    FxMonitor w(rt, clock, '0');
    const std::string body = FxBody(1, 1, 1, "120", 0);
    w.TakeRecord(body, fakes::At(w, 5, 59, 0));
    w.TakeRecord(body, fakes::At(w, 6, 0, 0));
    // The limits are compared by hour, so with 20 as the end the whole hour up to 20:59 is plotted
    // and 21:00 is the first time left out.
    w.TakeRecord(body, fakes::At(w, 20, 59, 0));
    w.TakeRecord(body, fakes::At(w, 21, 0, 0));
    w.TakeRecord(body, fakes::At(w, 12, 0, 30));
    ASSERT_EQ(w.chart.series[FxMonitor::kLineWattsPlot].Points().size(), 2u);
    EXPECT_DOUBLE_EQ(w.chart.series[FxMonitor::kLineWattsPlot].Points()[0].x,
                     text::TimeOfDay(6, 0, 0, 0));
    EXPECT_DOUBLE_EQ(w.chart.series[FxMonitor::kLineWattsPlot].Points()[1].x,
                     text::TimeOfDay(20, 59, 0, 0));
    // The plots are filled together, so the inverter's has the same two points. An FX window has
    // no use for the last two series.
    EXPECT_EQ(w.chart.series[FxMonitor::kInverterWattsPlot].Points().size(), 2u);
    EXPECT_TRUE(w.chart.series[3].Points().empty());
    EXPECT_TRUE(w.chart.series[4].Points().empty());
    EXPECT_DOUBLE_EQ(w.Values().lineKwh, 5 * 120 / 1000.0); // all five counted
}

TEST_F(FxMonitorTest, TodayRecordAndDayList) {
    FxMonitor w(rt, clock, '3');
    // Charger 1260 W; line 756 W and 2640 W; the inverter's 8 A at 0 V.
    w.TakeRecord("8,20,12,063,000,0,02,0,2,252,128,000", fakes::At(w, 14, 3, 7));
    // Line energy is 756 + 2640 = 3396, saved as 3.4, and the charger's 1260 becomes 1.3. The
    // maxima stay at the first record's 20 A and 8 A, as this one has zeros there.
    w.TakeRecord("0,0,12,220,000,0,02,0,2,252,128,000", fakes::At(w, 14, 3, 8));
    w.SaveToday();
    const settings::IniFile ini = Settings();
    // Section names begin with MX for an FX window as well; only the address tells the devices
    // apart. The entry holds charger, line and load energy, then their largest currents in the
    // same order.
    EXPECT_EQ(ini.ReadString("MX3-Days", "today", ""), "1.3,3.4,0,20,12,8");
    EXPECT_EQ(ini.ReadSectionValues("MX3-today"),
              (std::vector<std::string>{"month=3", "year=2004", "day=19", "chrgrKwh=1.3",
                                        "lineKwh=3.4", "loadKwh=0", "chrgrImax=20", "lineImax=12",
                                        "loadImax=8", "buyKwh=3.4", "sellKwh=0"}));
    // Saving today's figures adds no entry under the day's number; that is left to the last minute
    // of the day.
    EXPECT_EQ(ini.ReadSection("MX3-Days"), (std::vector<std::string>{"today"}));
    // What was bought and sold, dated, beside the lists.
    EXPECT_EQ(ini.ReadSectionValues("MX3-GridDays"),
              (std::vector<std::string>{"today=20040319,3.4,0"}));
    EXPECT_EQ(ini.ReadSections(),
              (std::vector<std::string>{"MX3-today", "MX3-Days", "MX3-GridDays"}));
}

// A damaged line with 1e200 or -1e200 in a field fails that record alone:
// the day's totals stay those of the good records, which go on counting,
// and the settings file holds numbers it reads back. Each pair of windows
// gets the same good records, one of them the bad ones in between.
TEST_F(FxMonitorTest, AHugeFieldFailsItsRecordAndPoisonsNoTotal) {
    // Each window has an address of its own and so its own sections in the one settings file they
    // share.
    FxMonitor fx(rt, clock, '3');
    FxMonitor fxClean(rt, clock, '4');
    MxMonitor mx(rt, clock, 'A');
    MxMonitor mxClean(rt, clock, 'B');
    // 1e200 by itself is a valid double, but 1e200 x 1e200 passes the largest one, about 1.8e308,
    // and would turn the watts into infinity; adding the opposite infinity would give a NaN that
    // no later record could remove. The last body would stay finite and still swamp the total.
    const std::vector<std::string> badFx = {
        "1e200,0,0,120,1e200,0,02,0,2,252,128,000",
        "-1e200,0,0,120,1e200,0,02,0,2,252,128,000",
        "0,1e200,1e200,1e200,120,0,02,0,2,252,128,000",
        "0,0,12,120,120,-1e200,02,0,2,252,128,000",
    };
    // These hit the panel voltage, the day's energy and the battery voltage in turn.
    const std::vector<std::string> badMx = {
        MxBody("1e200"),
        MxBody("-1e200"),
        "00,10,5,44,1e200,00,00,000,01,134,000,000",
        "00,10,5,44,161,00,00,000,01,1e200,000,000",
        "00,10,5,44,161,00,00,000,01,-1e200,000,000",
    };
    // Counted up before each use, so no record falls on second 0 and none is plotted. A round uses
    // 15 seconds, and two rounds end at 30, within the minute.
    int second = 0;
    // The second round sends bad records after good ones, so that totals already above zero are
    // put to the test too.
    for (int round = 0; round < 2; ++round) {
        for (const std::string& bad : badFx)
            EXPECT_THROW(fx.TakeRecord(bad, fakes::At(fx, 14, 3, ++second)), text::ConvertError)
                << bad;
        for (const std::string& bad : badMx)
            EXPECT_THROW(mx.TakeRecord(bad, fakes::At(mx, 14, 3, ++second)), text::ConvertError)
                << bad;
        for (FxMonitor* w : {&fx, &fxClean}) {
            w->TakeRecord("8,20,12,063,000,0,02,0,2,252,128,000", fakes::At(*w, 14, 3, ++second));
            w->TakeRecord("0,0,12,220,000,0,02,0,2,252,128,000", fakes::At(*w, 14, 3, ++second));
        }
        for (MxMonitor* w : {&mx, &mxClean})
            w->TakeRecord(MxBody(30, 20, "60", 35, 260), fakes::At(*w, 14, 3, ++second));
    }
    // The list's type is spelled out because pointers to two different classes do not deduce to a
    // common base.
    for (DeviceMonitor* w : std::initializer_list<DeviceMonitor*>{&fx, &fxClean, &mx, &mxClean})
        w->SaveToday();
    const settings::IniFile ini = Settings();
    // Twice 1260 W of charger, 756 W + 2640 W of line; twice 30 A at 26.0 V.
    EXPECT_EQ(ini.ReadString("MX3-Days", "today", ""), "2.5,6.8,0,20,12,8");
    // The two defaults differ, so a pair of missing entries would not pass as equal.
    EXPECT_EQ(ini.ReadString("MX3-Days", "today", ""), ini.ReadString("MX4-Days", "today", "?"));
    // The day's 3.5 kWh is the device's own figure, 35 tenths, and is not summed over the two
    // records. The charger's energy is: 2 x 30 x 26.0 = 1560 W, saved as 1.6.
    EXPECT_EQ(ini.ReadString("MXA-Days", "today", ""), "3.5,1.6,60,20,30");
    EXPECT_EQ(ini.ReadString("MXA-Days", "today", ""), ini.ReadString("MXB-Days", "today", "?"));
    const std::string text = SettingsText();
    // Searches the whole file, not just the entries compared above, for a NaN, an infinity or a
    // number written with an exponent.
    EXPECT_EQ(text.find("NAN"), std::string::npos);
    EXPECT_EQ(text.find("INF"), std::string::npos);
    EXPECT_EQ(text.find("E+"), std::string::npos);
    EXPECT_EQ(text.find("E2"), std::string::npos);
}

TEST_F(FxMonitorTest, SaveAfterMidnightWritesMinus999) {
    clock.Set({2004, 3, 5, 0, 0, 0, 0});
    FxMonitor w(rt, clock, '3');
    // Called directly, because a window that is only built would start its maxima at 0.
    w.NewDay(fakes::At(w, 0, 0, 0));
    w.SaveToday();
    // No record has come since the reset, so the totals are 0 and the maxima still hold their
    // starting value.
    EXPECT_EQ(Settings().ReadString("MX3-Days", "today", ""), "0,0,0,-999,-999,-999");
}

TEST_F(FxMonitorTest, DayEntryOnlyAtTheLastMinute) {
    // The window takes its running day from the clock, so its entry will have the two-digit key
    // 05.
    clock.Set({2004, 3, 5, 23, 45, 0, 0});
    FxMonitor w(rt, clock, '3');
    w.SetOffset(3);
    w.SetKeepsStats(true);
    const std::string body = FxBody(2, 5, 10, "120", 0);
    // A minute ending in 5 at the device's second 48: today's figures are saved, the day's entry
    // is not.
    w.TakeRecord(body, fakes::At(w, 23, 45, 48));
    EXPECT_FALSE(Settings().ValueExists("MX3-Days", "05"));
    w.TakeRecord(body, fakes::At(w, 23, 59, 48));
    const settings::IniFile ini = Settings();
    EXPECT_EQ(ini.ReadString("MX3-Days", "05", "?"), ini.ReadString("MX3-Days", "today", ""));
    // the save runs before its record is counted: one record's worth
    EXPECT_EQ(ini.ReadString("MX3-Days", "05", ""), "0.6,1.2,0.2,5,10,2");
    EXPECT_EQ(ini.ReadSectionValues("MX3-GridDays"),
              (std::vector<std::string>{"today=20040305,1.2,0", "05=20040305,1.2,0"}));
    EXPECT_EQ(ini.ReadSections(),
              (std::vector<std::string>{"MX3-today", "MX3-Days", "MX3-GridDays"}));
}

} // namespace
TEST_F(FxMonitorTest, ReadingsAreTheValuesShown) {
    // The colon follows 9 in ASCII, so this is an FX address that is not a digit.
    FxMonitor w(rt, clock, ':');
    EXPECT_EQ(w.OperatingModeLabel().text, kUnsetLabel);
    w.TakeRecord(FxBody(2, 5, 12, "098", 0, 8, 0), fakes::At(w, 14, 4, 0));
    const DeviceReadings d = w.Readings();
    EXPECT_EQ(d.kind, DeviceKind::FX);
    // The readings point at the window's own values and do not copy them, so they hold only as
    // long as the window does.
    ASSERT_EQ(d.fx, &w.Values());
    // A reference too: the checks after the failing record below see the changed values through
    // it.
    const FxReadings& r = w.Values();
    EXPECT_EQ(r.acInVoltsText, "098");
    EXPECT_EQ(r.acInVolts, 98.0);
    // The body's battery field is fixed at 252 tenths of a volt.
    EXPECT_EQ(r.batteryVolts, 25.2);
    EXPECT_EQ(r.operatingMode, "Inv On");
    EXPECT_EQ(r.errorMode, "Low Battery");
    EXPECT_EQ(r.acMode, "No AC");
    // The exact product, 1176 W, not rounded to tens as in the grid.
    EXPECT_EQ(r.lineWatts, 98.0 * 12);
    EXPECT_EQ(w.ErrorModeLabel().text, "Error Mode: Low Battery");
    EXPECT_EQ(w.WarnModeLabel().text, FxWarnModeLabel(r));
    // A voltage that does not convert: its text is shown, its value unknown.
    EXPECT_THROW(w.TakeRecord("03,06,12,1x0,121", fakes::At(w, 14, 4, 1)), text::ConvertError);
    EXPECT_EQ(r.acInVoltsText, "1x0");
    // The value is emptied and does not stay at the earlier 98, so a reader cannot pair the new
    // text with an old number.
    EXPECT_FALSE(r.acInVolts);
    // The currents come before the voltage in the body, so the failing record has already replaced
    // this one.
    EXPECT_EQ(r.inverterAmps, 3.0);
}

} // namespace kestrano::monitors
