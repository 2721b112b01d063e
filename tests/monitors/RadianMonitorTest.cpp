#include "monitors/RadianMonitor.h"

#include "MonitorFixture.h"
#include "Stamp.h"
#include "acquisition/RadianRecord.h"
#include "acquisition/Sources.h"
#include "text/Text.h"

#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace kestrano::monitors {
namespace {

using testing::MonitorFixture;

// A body of the Radian record: one leg's seven fields for each leg, then
// mode, errors, warnings, AC mode, input, battery tenths, misc, the unit's
// four day counts. Currents in tenths.
std::string Leg(int inv, int chg, int buy, int sell, int grid, int gen, int out) {
    char s[64];
    std::snprintf(s, sizeof s, "%04d,%04d,%04d,%04d,%03d,%03d,%03d", inv, chg, buy, sell, grid, gen,
                  out);
    return s;
}
std::string Body(int form, const std::string& l1, const std::string& l2,
                 const std::string& tail = "02,000,000,02,1,524,000,0000,0000,0000,0000") {
    const std::string text = "X," + std::to_string(form) + "," + l1 + "," + l2 + "," + tail + ",";
    return text.substr(2) + acquisition::RecordSource::Checksum(text);
}
const std::string kNoLeg = Leg(0, 0, 0, 0, 0, 0, 0);

class RadianMonitorTest : public MonitorFixture {};

TEST_F(RadianMonitorTest, WindowGridAndLabels) {
    RadianMonitor w(rt, clock, 'M');
    EXPECT_EQ(w.form.caption, "Kestrano - Radian Inverter - M");
    EXPECT_EQ(w.valueGrid.Cell(1, 0), "Line");
    EXPECT_EQ(w.valueGrid.Cell(3, 0), "Inv");
    EXPECT_EQ(w.theLog.FileName(), rt.appDir + "logs/GS0120040319.log");
    // Two legs: 10 A out at 120 V and 12 A at 121 V; L1 buys 5 A, L2 sells
    // 2 A, both at the grid's 119 and 118 V; the charger 3 A on L1.
    w.TakeRecord(Body(2, Leg(100, 30, 50, 0, 119, 0, 120), Leg(120, 0, 0, 20, 118, 0, 121),
                      "02,004,001,02,1,486,003,0000,0000,0000,0000"),
                 fakes::At(w, 12, 0, 0));
    const RadianReadings& r = w.Values();
    EXPECT_DOUBLE_EQ(*r.inverterWatts, 1200 + 1452);
    EXPECT_DOUBLE_EQ(*r.lineWatts, (119 * 5.0) - (118 * 2.0));
    EXPECT_DOUBLE_EQ(*r.chargerWatts, 119 * 3.0);
    EXPECT_DOUBLE_EQ(*r.lineAmps, 3.0);
    EXPECT_EQ(w.valueGrid.Cell(1, 1), "119");
    EXPECT_EQ(w.valueGrid.Cell(2, 1), "48.6");
    EXPECT_EQ(w.valueGrid.Cell(3, 1), "120");
    EXPECT_EQ(w.valueGrid.Cell(3, 2), "22");
    EXPECT_EQ(w.statusLabels[0].text, "Operating Mode: Inv On");
    EXPECT_EQ(w.statusLabels[1].text, "Error Mode: Over Temp");
    EXPECT_EQ(w.statusLabels[2].text, "AC Mode: AC Use (Grid)");
    EXPECT_EQ(w.statusLabels[3].text, "Output: L1 120 V 10 A, L2 121 V 12 A, Aux On");
    EXPECT_EQ(w.statusLabels[4].text, "Warn Mode: AC input freq high");
    EXPECT_EQ(w.chart.series[0].Points().size(), 1U);
}

TEST_F(RadianMonitorTest, BadRecordsChangeNothing) {
    RadianMonitor w(rt, clock, 'L');
    const std::string good = Body(1, Leg(30, 0, 0, 0, 0, 0, 236), kNoLeg);
    w.TakeRecord(good, fakes::At(w, 12, 0, 1));
    const double kwh = w.Values().inverterKwh;
    ASSERT_GT(kwh, 0.0);
    const std::vector<std::string> bad = {
        good.substr(0, good.size() - 30),                                   // fields missing
        "4" + good.substr(1),                                               // no such form
        Body(1, Leg(30, 0, 0, 0, 0, 0, 236), kNoLeg).replace(2, 4, "00x0"), // not a number
        "",
    };
    for (const std::string& body : bad) {
        SCOPED_TRACE(body);
        if (body.empty()) {
            w.TakeRecord(body, fakes::At(w, 12, 0, 2)); // an empty body is passed over
        } else {
            EXPECT_THROW(w.TakeRecord(body, fakes::At(w, 12, 0, 2)), text::ConvertError);
        }
        EXPECT_DOUBLE_EQ(w.Values().inverterKwh, kwh);
        EXPECT_DOUBLE_EQ(*w.Values().inverterWatts, 708.0);
    }
}

TEST_F(RadianMonitorTest, DayStatisticsAsAnFxKeepsThem) {
    RadianMonitor w(rt, clock, 'N');
    // 1000 W bought on L1 while L2 sells 500 W: the net is 500 W, yet each
    // direction counts apart.
    for (int s = 0; s < 2; ++s)
        w.TakeRecord(Body(2, Leg(0, 0, 100, 0, 100, 0, 0), Leg(0, 0, 0, 50, 100, 0, 0)),
                     fakes::At(w, 14, 3, s));
    w.SaveToday();
    const settings::IniFile ini = Settings();
    EXPECT_EQ(ini.ReadString("GS02-Days", "today", ""), "0,1,0,0,5,0");
    EXPECT_EQ(ini.ReadSectionValues("GS02-today"),
              (std::vector<std::string>{"month=3", "year=2004", "day=19", "chrgrKwh=0", "lineKwh=1",
                                        "loadKwh=0", "chrgrImax=0", "lineImax=5", "loadImax=0",
                                        "buyKwh=2", "sellKwh=1"}));
    // Bought and sold apart beside the lists, as an FX keeps them.
    EXPECT_EQ(ini.ReadString("GS02-GridDays", "today", ""), "20040319,2,1");

    // A restart goes on from what was saved; the net follows the two.
    RadianMonitor again(rt, clock, 'N');
    again.RestoreSavedDay();
    EXPECT_DOUBLE_EQ(again.Values().buyKwh, 2.0);
    EXPECT_DOUBLE_EQ(again.Values().sellKwh, 1.0);
    EXPECT_DOUBLE_EQ(again.Values().lineKwh, 1.0);
    EXPECT_EQ(again.valueGrid.Cell(1, 4), "1");

    // Midnight starts the day over; the maxima read as none until a record.
    again.NewDay(fakes::At(again, 0, 0, 0));
    EXPECT_DOUBLE_EQ(again.Values().buyKwh, 0.0);
    EXPECT_DOUBLE_EQ(again.Values().lineAmpsMax, -999.0);
}

// The running month through the schedule: each day's records at noon, its
// close at 23:59:59, days of one month summed (currents their highest), a new
// month archiving the one before, restarts that must count no day twice.
TEST_F(RadianMonitorTest, RunningMonthOverDaysAMonthChangeAndRestarts) {
    enum Restart { kNone, kAfterClose, kMidDay };
    struct DayCase {
        int month, day, records;
        int inv, chg, buy, sell; // tenths of amps at 100 V
        Restart restart;
    };
    // 100 V x 10 A for one record is 1 kWh with the fixture's divisor.
    const DayCase days[] = {
        {3, 30, 2, 50, 20, 100, 0, kNone},
        {3, 31, 3, 80, 0, 0, 40, kAfterClose},
        {4, 1, 1, 30, 10, 20, 0, kNone},
        {4, 2, 2, 60, 0, 50, 10, kMidDay},
    };
    clock.Set({2004, 3, 30, 10, 0, 0, 0});
    auto w = std::make_unique<RadianMonitor>(rt, clock, 'M');
    w->SetKeepsStats(true);
    const auto restart = [&](const text::DateTime& at) {
        clock.Set(at);
        w = std::make_unique<RadianMonitor>(rt, clock, 'M');
        w->SetKeepsStats(true);
        w->RestoreSavedDay();
    };
    for (const DayCase& c : days) {
        const text::DateTime noon{2004, c.month, c.day, 12, 0, 0, 0};
        const std::string body = Body(1, Leg(c.inv, c.chg, c.buy, c.sell, 100, 0, 100), kNoLeg);
        for (int s = 0; s < c.records; ++s) {
            text::DateTime at = noon;
            at.second = s;
            w->TakeRecord(body, at);
            if (c.restart == kMidDay && s == 0) {
                w->SaveToday(); // what a shutdown outside the last minute saves
                restart(at);
            }
        }
        const text::DateTime close{2004, c.month, c.day, 23, 59, 59, 0};
        w->TakeRecord(body, close); // the close comes before this record counts
        if (c.restart == kAfterClose) {
            restart(close);
            w->TakeRecord(body, close);
        }
    }
    using Lines = std::vector<std::string>;
    const settings::IniFile ini = Settings();
    EXPECT_EQ(ini.ReadSectionValues("GS01-2004-3"),
              (Lines{"day=31", "month=3", "year=2004", "chrgrKwh=0.4", "lineKwh=0.8", "loadKwh=3.4",
                     "chrgrImax=2", "lineImax=10", "loadImax=8", "buyKwh=2", "sellKwh=1.2"}));
    EXPECT_EQ(ini.ReadSectionValues("GS01-thisMonth"),
              (Lines{"day=2", "month=4", "year=2004", "chrgrKwh=0.1", "lineKwh=1", "loadKwh=1.5",
                     "chrgrImax=1", "lineImax=4", "loadImax=6", "buyKwh=1.2", "sellKwh=0.2"}));
    EXPECT_FALSE(ini.SectionExists("GS01-2004-4"));
}

TEST(RadianRecord, FieldsAndForms) {
    const acquisition::RadianRecord r = acquisition::DecodeRadianRecord(
        "3,0030,0001,0002,0003,214,000,236,0000,0000,0000,0000,000,000,000,02,"
        "000,000,01,1,508,001,0020,0000,0008,0000,065");
    EXPECT_EQ(r.form, acquisition::RadianForm::Fxr);
    EXPECT_EQ(r.Legs(), 1);
    EXPECT_DOUBLE_EQ(r.legs[0].inverterAmps, 3.0);
    EXPECT_DOUBLE_EQ(r.legs[0].sellAmps, 0.3);
    EXPECT_DOUBLE_EQ(r.batteryVolts, 50.8);
    EXPECT_DOUBLE_EQ(r.dayBuyKwh, 2.0);
    EXPECT_DOUBLE_EQ(r.dayOutKwh, 0.8);
    EXPECT_EQ(r.acInput, 1);
    EXPECT_THROW(acquisition::DecodeRadianRecord(""), text::ConvertError);
    EXPECT_THROW(acquisition::DecodeRadianRecord("0,0030"), text::ConvertError);
}

} // namespace
} // namespace kestrano::monitors
