// Every record of the fact sheet's examples and of the project's captures,
// through the monitor of its kind, to the values the devices meant.

#include "MonitorFixture.h"
#include "Stamp.h"
#include "acquisition/CodeTables.h"
#include "acquisition/Records.h"
#include "monitors/DcMonitor.h"
#include "monitors/FxMonitor.h"
#include "monitors/MxMonitor.h"
#include "monitors/Statistics.h"
#include "text/Text.h"

#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace kestrano::monitors {
namespace {

using testing::MonitorFixture;

// Feeds captured and hand-written device records to FxMonitor, MxMonitor and DcMonitor and checks
// the readings, label texts and grid cells that result. The case tables pair a full record line,
// whose first character is the address the monitor is built with, with the values expected from
// it. One test ties these tables to the capture file, and one test for each kind then runs every
// row through RecordBody and TakeRecord. The later tests write bodies by hand, already without
// address and checksum. Table rows each get a fresh monitor, while the error mode and DC
// statistics tests send several records to one monitor, because later records replace or add to
// what earlier ones left.
struct FxCase {
    const char* line;
    const char* opMode;
    const char* acMode;
    double acIn, acOut, invAmps, sellAmps;
    const char* misc;
    const char* warnings;
};
// The fourth row traced: after address 1 come 20 inverter amps, 125 and 124 volts in and out, 16
// amps sold, operating mode 09, AC mode 02, misc 152 with Aux on, and warning 032. The closing 058
// is the sum of the record's digits.
const FxCase kFx[] = {
    {"1,00,00,01,120,120,00,03,000,02,548,024,000,036", "Charge", "AC Use", 120, 120, 0, 0,
     "Aux OFF", ""},
    {"2,00,00,03,118,117,00,10,000,02,544,024,000,046", "Pass Thru", "AC Use", 118, 117, 0, 0,
     "Aux OFF", ""},
    {"3,00,00,00,119,118,00,10,000,02,548,024,032,055", "Pass Thru", "AC Use", 119, 118, 0, 0,
     "Aux OFF", "Temp sensor failed"},
    {"1,20,00,00,125,124,16,09,000,02,540,152,032,058", "Sell Enabled", "AC Use", 125, 124, 20, 16,
     "Aux ON", "Temp sensor failed"},
    {"2,18,00,00,128,126,10,09,000,02,540,152,000,060", "Sell Enabled", "AC Use", 128, 126, 18, 10,
     "Aux ON", ""},
    {"3,17,00,00,128,127,17,09,000,02,540,152,000,068", "Sell Enabled", "AC Use", 128, 127, 17, 17,
     "Aux ON", ""},
    {"1,00,00,02,123,123,00,10,000,02,252,008,000,035", "Pass Thru", "AC Use", 123, 123, 0, 0,
     "Aux OFF", ""},
    {"0,00,00,00,119,000,00,00,000,01,254,008,000,031", "Inv Off", "AC Drop", 119, 0, 0, 0,
     "Aux OFF", ""},
    {"0,00,00,00,120,000,00,02,000,01,254,008,000,025", "Inv On", "AC Drop", 120, 0, 0, 0,
     "Aux OFF", ""},
};

struct MxCase {
    const char* line;
    // A double because the tenths come in a field of their own: the last row's 07 and, four fields
    // on, 04 make 7.4.
    double chargerAmps;
    int pvAmps;
    double pvVolts, controllerKwh;
    const char* aux;
    const char* chargerMode;
    double battery;
    // None where the record has 000 after the battery voltage; the rows with 0480 and 0342 there
    // expect 480 and 342.
    std::optional<int> dailyAh;
};
const MxCase kMx[] = {
    {"E,00,00,00,005,066,00,00,000,00,547,000,000,054", 0, 0, 5, 6.6, "Disabled", "Silent", 54.7,
     std::nullopt},
    {"F,00,00,00,005,075,00,00,000,00,547,000,000,055", 0, 0, 5, 7.5, "Disabled", "Silent", 54.7,
     std::nullopt},
    {"G,00,00,00,003,071,00,00,000,00,547,000,000,050", 0, 0, 3, 7.1, "Disabled", "Silent", 54.7,
     std::nullopt},
    {"H,00,00,00,003,078,00,00,000,00,547,000,000,058", 0, 0, 3, 7.8, "Disabled", "Silent", 54.7,
     std::nullopt},
    {"E,00,34,30,066,068,00,00,000,02,541,000,000,069", 34, 30, 66, 6.8, "Disabled", "Bulk", 54.1,
     std::nullopt},
    {"F,00,36,35,059,050,00,00,000,02,543,000,000,072", 36, 35, 59, 5.0, "Disabled", "Bulk", 54.3,
     std::nullopt},
    {"G,00,42,35,069,054,00,00,000,02,544,000,000,076", 42, 35, 69, 5.4, "Disabled", "Bulk", 54.4,
     std::nullopt},
    {"H,00,44,41,060,073,00,00,000,02,542,000,000,066", 44, 41, 60, 7.3, "Disabled", "Bulk", 54.2,
     std::nullopt},
    {"D,00,00,00,008,128,00,10,000,00,251,0480,00,060", 0, 0, 8, 12.8, "Low Battery", "Silent",
     25.1, 480},
    {"E,00,00,00,009,091,00,10,000,00,252,0342,00,059", 0, 0, 9, 9.1, "Low Battery", "Silent", 25.2,
     342},
    {"D,00,00,00,016,129,00,00,000,00,511,000,000,046", 0, 0, 16, 12.9, "Disabled", "Silent", 51.1,
     std::nullopt},
    {"A,00,08,06,034,031,00,05,000,02,262,000,000,059", 8, 6, 34, 3.1, "PV Trigger", "Bulk", 26.2,
     std::nullopt},
    {"D,00,07,05,034,031,04,05,000,02,262,000,000,064", 7.4, 5, 34, 3.1, "PV Trigger", "Bulk", 26.2,
     std::nullopt},
};

struct DcCase {
    const char* line;
    // Tenths of an amp without a sign in the record; the sign comes from the status field before
    // the temperature. Status 26 makes 0004 and 0003 into -0.4 and -0.3, while 08 turns only the
    // first shunt negative, 0583 into -58.3.
    std::optional<double> a, b, c; // none: the shunt is disabled
    int extraId;
    double extraValue;
    double volts;
    int soc;
    // The record holds the degrees plus 10, so 35 means 25 C and 33 means 23 C.
    std::optional<int> tempC;
    const char* relay;
};
const DcCase kDc[] = {
    {"b,0004,0003,0000,12,00000,251,100,001,26,35,086", -0.4, -0.3, std::nullopt, 12, 0, 25.1, 100,
     25, "Relay: Open, Auto"},
    {"c,0000,0126,0000,02,00023,287,099,001,00,33,109", 0, 12.6, std::nullopt, 2, 23, 28.7, 99, 23,
     "Relay: Open, Manual"},
    {"c,0583,0596,0000,05,00000,266,099,001,08,35,141", -58.3, 59.6, std::nullopt, 5, 0, 26.6, 99,
     25, "Relay: Open, Manual"},
};

// Blanks cut into the error field after 00 and take the place of the AC mode and the battery
// voltage, so the operating mode 03 is the last whole field before the damage.
const char* const kGarbled = "1,00,13,16,132,133,00,03,00        ,008,000,046";

class RealRecordsTest : public MonitorFixture {};

TEST_F(RealRecordsTest, EveryCaptureLineHasItsCase) {
    // The garbled line is in the capture file but has no row in a table, so it is added by hand.
    std::set<std::string> known{kGarbled};
    for (const FxCase& c : kFx)
        known.insert(c.line);
    for (const MxCase& c : kMx)
        known.insert(c.line);
    for (const DcCase& c : kDc)
        known.insert(c.line);
    // Binary keeps the bytes as stored. getline removes only the newline, so a carriage return
    // would stay in the record and match no case.
    std::ifstream in(KESTRANO_SOURCE_DIR "/tests/data/mate-captures.txt", std::ios::binary);
    ASSERT_TRUE(in);
    std::string line;
    int lines = 0;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        // The record follows the first tab. Without a tab, find returns npos, and npos + 1 wraps
        // to 0, which keeps the whole line.
        const std::string record = line.substr(line.find('\t') + 1);
        EXPECT_TRUE(known.count(record)) << record;
        ++lines;
    }
    // 9 FX, 13 MX and 3 DC rows plus the garbled line. The count catches a file cut short, which
    // the lookup alone would pass; a new capture needs both a row and a higher number here.
    EXPECT_EQ(lines, 26);
}

TEST_F(RealRecordsTest, FxRecordsThroughTheMonitor) {
    for (const FxCase& c : kFx) {
        SCOPED_TRACE(c.line);
        FxMonitor w(rt, clock, c.line[0]);
        w.TakeRecord(acquisition::RecordBody(c.line), fakes::At(w, 12, 0, 0));
        const FxReadings& r = w.Values();
        EXPECT_EQ(r.operatingMode, c.opMode);
        EXPECT_EQ(r.acMode, c.acMode);
        EXPECT_EQ(r.acInVolts, c.acIn);
        EXPECT_EQ(r.acOutVolts, c.acOut);
        EXPECT_EQ(r.inverterAmps, c.invAmps);
        EXPECT_EQ(r.sellAmps, c.sellAmps);
        EXPECT_EQ(r.miscInfo, c.misc);
        EXPECT_EQ(r.warnMode, c.warnings);
        // The prefix stays when there is no warning, so such rows expect "Warn Mode: " with its
        // trailing space.
        EXPECT_EQ(w.WarnModeLabel().text, std::string("Warn Mode: ") + c.warnings);
        EXPECT_FALSE(r.is230V); // misc 8, 24, 152: reserved bits and Aux, never bit 1
    }
}

TEST_F(RealRecordsTest, TheClassicTableShowsTheOldTexts) {
    // Set before the monitors are built. The same codes then read differently: 09 is "Unused"
    // instead of "Sell Enabled", and 10 is "Support" instead of "Pass Thru".
    rt.settings.fxModeTable = acquisition::FxModeTable::Classic;
    const struct {
        const char* line;
        const char* opMode;
    } cases[] = {{kFx[3].line, "Unused"}, {kFx[1].line, "Support"}, {kFx[6].line, "Support"}};
    for (const auto& c : cases) {
        FxMonitor w(rt, clock, c.line[0]);
        w.TakeRecord(acquisition::RecordBody(c.line), fakes::At(w, 12, 0, 0));
        EXPECT_EQ(w.OperatingModeLabel().text, std::string("Operating Mode: ") + c.opMode);
    }
}

TEST_F(RealRecordsTest, MxRecordsThroughTheMonitor) {
    for (const MxCase& c : kMx) {
        SCOPED_TRACE(c.line);
        MxMonitor w(rt, clock, c.line[0]);
        w.TakeRecord(acquisition::RecordBody(c.line), fakes::At(w, 12, 0, 0));
        const MxReadings& r = w.Values();
        EXPECT_EQ(r.chargerAmps, c.chargerAmps);
        EXPECT_EQ(r.pvAmps, c.pvAmps);
        EXPECT_EQ(r.pvVolts, c.pvVolts);
        EXPECT_DOUBLE_EQ(r.controllerKwh, c.controllerKwh);
        EXPECT_EQ(r.auxMode, c.aux);
        EXPECT_EQ(r.chargerMode, c.chargerMode);
        EXPECT_EQ(r.batteryVolts, c.battery);
        EXPECT_EQ(r.errorMode, "n/a");
        EXPECT_EQ(r.dailyAh, c.dailyAh);
        EXPECT_EQ(w.valueGrid.Cell(1, 5), c.dailyAh ? text::IntText(*c.dailyAh) : "n/a");
        // The watts and the energy use the tenths.
        ASSERT_TRUE(r.chargerWatts);
        // The last row gives 7.4 A x 26.2 V = 193.88 W; whole amps would give only 183.4 W.
        EXPECT_DOUBLE_EQ(*r.chargerWatts, c.chargerAmps * c.battery);
        // Holds because the monitor is new and has taken one record; a second one would add to the
        // sum.
        EXPECT_DOUBLE_EQ(r.chargerKwh, c.chargerAmps * c.battery / rt.energyDivisor);
    }
}

TEST_F(RealRecordsTest, DcRecordsThroughTheMonitor) {
    for (const DcCase& c : kDc) {
        SCOPED_TRACE(c.line);
        DcMonitor w(rt, clock, c.line[0]);
        w.TakeRecord(acquisition::RecordBody(c.line), fakes::At(w, 12, 0, 0));
        const DcReadings& r = w.Values();
        const std::optional<double> shunts[3] = {c.a, c.b, c.c};
        double net = 0;
        for (std::size_t i = 0; i < 3; ++i) {
            // A disabled shunt must show as disabled, not as 0 A: the first row's third shunt is
            // none, while the second row's first shunt is enabled and reads 0.
            EXPECT_EQ(r.shuntEnabled[i], shunts[i].has_value()) << i;
            if (shunts[i]) {
                EXPECT_DOUBLE_EQ(*r.shuntAmps[i], *shunts[i]) << i;
                // Only enabled shunts count towards the net: the third row gives -58.3 + 59.6 =
                // 1.3 A.
                net += *shunts[i];
            }
        }
        // An ASSERT, since the next line dereferences the value and must not run without one.
        ASSERT_TRUE(r.netAmps);
        EXPECT_DOUBLE_EQ(*r.netAmps, net);
        EXPECT_EQ(r.extraId, c.extraId);
        EXPECT_EQ(r.extraValue, c.extraValue);
        EXPECT_EQ(r.batteryVolts, c.volts);
        EXPECT_EQ(r.soc, c.soc);
        EXPECT_EQ(r.tempC, c.tempC);
        EXPECT_EQ(w.RelayLabel().text, c.relay);
        // Dereferences the row's temperature, so every row of kDc must have one; the n/a text is
        // checked in the statistics test.
        EXPECT_EQ(w.TempLabel().text, "Battery Temp: " + text::IntText(*c.tempC) + " C");
    }
}

TEST_F(RealRecordsTest, TheGarbledCaptureFailsAfterTheFieldsBeforeIt) {
    FxMonitor w(rt, clock, '1');
    EXPECT_THROW(w.TakeRecord(acquisition::RecordBody(kGarbled), fakes::At(w, 12, 0, 0)),
                 text::ConvertError);
    // Fields are stored as they are converted: mode 03 is already in place when the error field
    // throws, and the error mode is still unset.
    EXPECT_EQ(w.Values().operatingMode, "Charge");
    EXPECT_FALSE(w.Values().errorMode);
}

// A 230 V unit halves its currents' and doubles its voltages' record values;
// the power and the energy stay what the record says.
TEST_F(RealRecordsTest, A230VoltFxIsScaledBitByBit) {
    // Only the lowest bit of misc decides: 129 is 128 + 1 and 9 is 8 + 1, while 152 is 128 + 16 +
    // 8 and lacks it.
    const struct {
        int misc;
        bool is230;
    } cases[] = {{1, true}, {129, true}, {9, true}, {8, false}, {128, false}, {152, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.misc);
        FxMonitor w(rt, clock, '0');
        w.TakeRecord("04,06,08,115,114,02,02,000,02,252," + std::to_string(c.misc) + ",000",
                     fakes::At(w, 12, 0, 0));
        const FxReadings& r = w.Values();
        const double a = c.is230 ? 0.5 : 1.0, v = c.is230 ? 2.0 : 1.0;
        EXPECT_EQ(r.is230V, c.is230);
        EXPECT_EQ(r.inverterAmps, 4 * a);
        EXPECT_EQ(r.chargerAmps, 6 * a);
        EXPECT_EQ(r.buyAmps, 8 * a);
        EXPECT_EQ(r.sellAmps, 2 * a);
        EXPECT_EQ(r.acInVolts, 115 * v);
        EXPECT_EQ(r.acOutVolts, 114 * v);
        EXPECT_EQ(w.valueGrid.Cell(1, 1), c.is230 ? "230" : "115");
        EXPECT_EQ(w.valueGrid.Cell(3, 2), text::FloatText(4 * a));
        // The same at both scales: 114 V x 4 A and 228 V x 2 A are both 456 W.
        EXPECT_DOUBLE_EQ(*r.inverterWatts, 114.0 * 4);
        EXPECT_DOUBLE_EQ(*r.lineWatts, 115.0 * 6);
        EXPECT_DOUBLE_EQ(r.chargerKwh, 115.0 * 6 / rt.energyDivisor);
    }
}

TEST_F(RealRecordsTest, AnFxInErrorModeSaysWhy) {
    FxMonitor w(rt, clock, '0');
    // Operating mode 90 makes the label list the error field's texts; 132 is 128 + 4, hence two of
    // them.
    w.TakeRecord("00,00,00,000,120,00,90,132,00,252,008,000", fakes::At(w, 12, 0, 0));
    EXPECT_EQ(w.OperatingModeLabel().text, "Operating Mode: FX Error: BackFeed, Over Temp");
    // Sent to the same monitor, so the earlier error texts must disappear. Mode 91 has a text of
    // its own, and warning 010 is 8 + 2, again two texts.
    w.TakeRecord("00,00,00,000,120,00,91,000,00,252,008,010", fakes::At(w, 12, 0, 1));
    EXPECT_EQ(w.OperatingModeLabel().text, "Operating Mode: AGS Error");
    EXPECT_EQ(w.WarnModeLabel().text, "Warn Mode: Input VAC low, AC input freq low");
}

// An aux value of 64 or more carries the active flag: 73 is 64 + 9, and 64 alone is mode 0,
// active. Error 224 is 128 + 64 + 32 and lists three texts, while 016 matches none and reads n/a.
TEST_F(RealRecordsTest, MxAuxAndErrorBits) {
    const struct {
        const char* aux;
        const char* error;
        const char* auxText;
        const char* errorText;
    } cases[] = {
        {"73", "000", "PWM Diversion (active)", "n/a"},
        {"10", "032", "Low Battery", "Shorted battery sensor"},
        {"64", "224", "Disabled (active)", "High VOC, Too hot, Shorted battery sensor"},
        {"27", "016", "unknown", "n/a"},
    };
    for (const auto& c : cases) {
        MxMonitor w(rt, clock, 'D');
        w.TakeRecord(std::string("00,10,05,060,031,03,") + c.aux + "," + c.error +
                         ",02,262,0123,00,",
                     fakes::At(w, 12, 0, 0));
        EXPECT_EQ(w.AuxModeLabel().text, std::string("Aux Output Mode: ") + c.auxText);
        EXPECT_EQ(w.ErrorModeLabel().text, std::string("Error Mode: ") + c.errorText);
        EXPECT_EQ(w.Values().chargerAmps, 10.3);
        EXPECT_EQ(w.Values().dailyAh, 123);
    }
}

TEST_F(RealRecordsTest, DcRotatingExtrasAndTheDaysStatistics) {
    DcMonitor w(rt, clock, 'b');
    EXPECT_EQ(w.theLog.FileName(), rt.appDir + "logs/DC220040319.log");
    // Net in 12.5 kWh, out 3.25 kWh, days since full 1.5, min SOC 87; a
    // negative extra (id 64 + 12).
    const char* records[] = {
        "0100,0000,0000,10,01250,260,090,000,02,30", "0100,0000,0000,11,00325,260,088,000,02,30",
        "0050,0000,0000,06,00015,262,091,000,10,99", "0050,0000,0000,07,00087,262,087,000,10,99",
        "0000,0000,0000,76,00040,250,087,000,00,99",
    };
    // Each record carries a single extra, chosen by its id, so the values of earlier records must
    // survive the later ones for the checks below to hold.
    for (const char* rec : records)
        w.TakeRecord(rec, fakes::At(w, 23, 59, 0));
    const DcReadings& r = w.Values();
    EXPECT_EQ(r.netInKwh, 12.5);
    EXPECT_EQ(r.netOutKwh, 3.25);
    EXPECT_EQ(r.daysSinceFull, 1.5);
    EXPECT_EQ(r.todayMinSoc, 87);
    EXPECT_EQ(r.netBatteryAh, -40);
    // Net in less net out: 12.5 - 3.25.
    EXPECT_EQ(w.valueGrid.Cell(1, 4), "9.25");
    EXPECT_EQ(w.DaysSinceFullLabel().text, "Days Since Full: 1.5");
    EXPECT_EQ(w.MinSocLabel().text, "Min SOC Today: 87%");
    // The last record's temperature field is 99, which stands for no reading and replaces the
    // earlier 30.
    EXPECT_EQ(w.TempLabel().text, "Battery Temp: n/a");
    // +10 A twice at 26 V, -5 A twice at 26.2 V, a thousandth of an hour each.
    EXPECT_DOUBLE_EQ(r.chargeKwh, 2 * 260.0 / 1000);
    EXPECT_DOUBLE_EQ(r.dischargeKwh, 2 * 131.0 / 1000);
    // From the state of charge in the records themselves, 90, 88, 91, 87 and 87, apart from the
    // minimum the device reports as an extra.
    EXPECT_EQ(r.socLow, 87);
    EXPECT_EQ(r.socHigh, 91);
    EXPECT_EQ(w.chart.series[0].Points().size(), 5u);

    w.SetKeepsStats(true);
    w.SaveToday();
    const settings::IniFile ini = Settings();
    // The list holds rounded tenths: 0.52 kWh charged becomes 0.5 and 0.262 discharged becomes
    // 0.3. The same list is stored under today and under the day of the month.
    EXPECT_EQ(ini.ReadString("DC2-Days", "today", ""), "0.5,0.3,87,91,25");
    EXPECT_EQ(ini.ReadString("DC2-Days", "19", ""), "0.5,0.3,87,91,25");
    EXPECT_FALSE(ini.SectionExists("MXb-today"));
    // The letter's case separates the kinds: lower case b is the DC monitor DC2, upper case B an
    // MX, so their sections cannot collide.
    EXPECT_EQ(StatsSection('b', "-today"), "DC2-today");
    EXPECT_EQ(StatsSection('B', "-today"), "MXB-today");
}

} // namespace
} // namespace kestrano::monitors
