#include "monitors/ReadingCatalogue.h"

#include "Fakes.h"
#include "Stamp.h"
#include "TempDir.h"
#include "acquisition/CodeTables.h"
#include "acquisition/Sources.h"
#include "monitors/DcMonitor.h"
#include "monitors/FxMonitor.h"
#include "monitors/MxMonitor.h"
#include "monitors/RadianMonitor.h"

#include <cmath>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <variant>

namespace kestrano::monitors {
namespace {

// Each kind's rows name distinct values: one key a value, one metric series
// a value, every name by Prometheus' rules.
TEST(ReadingCatalogue, RowsAreDistinctAndWellNamed) {
    const std::regex metric("kestrano_[a-z][a-z0-9_]*[a-z0-9]");
    for (const KindCatalogue& k : Catalogues()) {
        SCOPED_TRACE(k.token);
        std::set<std::string> keys, series, columns;
        for (const CatalogueRow& r : k.rows) {
            SCOPED_TRACE(r.key);
            EXPECT_TRUE(keys.insert(r.key).second);
            EXPECT_NE(std::string(r.label), "");
            if (r.csvColumn != nullptr) {
                EXPECT_TRUE(columns.insert(r.csvColumn).second);
            }
            if (r.metric == nullptr) {
                EXPECT_EQ(r.type, ValueType::Text); // every number and flag is a metric
                continue;
            }
            const std::string name = MetricName(r);
            EXPECT_TRUE(std::regex_match(name, metric)) << name;
            EXPECT_FALSE(name.ends_with("_total")) << name; // no counters here
            EXPECT_TRUE(series.insert(name + (r.metricLabel ? r.metricLabel : "")).second) << name;
            // Texts and flags have no unit; the units have their base form.
            if (r.type == ValueType::Number && r.unit != ReadingUnit::None) {
                EXPECT_TRUE(name.ends_with(std::string("_") + MetricUnitOf(r.unit).suffix)) << name;
            }
        }
    }
}

TEST(ReadingCatalogue, NumbersAreRoundedToTheirDecimals) {
    const struct {
        double x;
        int decimals;
        double want;
    } cases[] = {{-58.3 + 59.6, 1, 1.3},  {2.88e-05, 3, 0.0}, {0.0016, 3, 0.002},
                 {7.4 * 26.2, 2, 193.88}, {-0.04, 1, 0.0},    {779.9999999999999, 0, 780.0},
                 {12.345, 0, 12.0},       {-2.5, 0, -3.0}};
    for (const auto& c : cases) {
        EXPECT_EQ(RoundTo(c.x, c.decimals), c.want) << c.x;
        EXPECT_FALSE(std::signbit(RoundTo(c.x, c.decimals)) && c.want == 0.0) << c.x; // no -0
    }
}

class CatalogueRecords : public ::testing::Test {
  protected:
    void SetUp() override {
        std::filesystem::create_directories(dir_ / "logs");
        rt.appDir = dir_.string() + "/";
        rt.energyDivisor = 1000.0;
        clock.Set({2004, 3, 19, 12, 0, 0, 0});
    }
    // The monitor of the record's kind after the records; each carries
    // its checksum.
    std::unique_ptr<DeviceMonitor> After(std::initializer_list<std::string> records) {
        std::unique_ptr<DeviceMonitor> w;
        for (const std::string& text : records) {
            const char a = text[0];
            if (!w) {
                if (acquisition::IsFxAddress(a))
                    w = std::make_unique<FxMonitor>(rt, clock, a);
                else if (acquisition::IsDcAddress(a))
                    w = std::make_unique<DcMonitor>(rt, clock, a);
                else if (acquisition::IsRadianAddress(a))
                    w = std::make_unique<RadianMonitor>(rt, clock, a);
                else
                    w = std::make_unique<MxMonitor>(rt, clock, a);
            }
            const std::string line = text + acquisition::RecordSource::Checksum(text);
            w->TakeRecord(line.substr(2), fakes::At(*w, 12, 0, 1));
        }
        return w;
    }
    static CatalogueValue Value(const DeviceMonitor& w, const std::string& key) {
        const DeviceReadings r = w.Readings();
        for (const CatalogueRow& row : CatalogueOf(r.kind).rows)
            if (row.key == key)
                return ValueOf(row, r);
        ADD_FAILURE() << "no row " << key;
        return {};
    }
    testing::TempDir tmp_;
    const std::filesystem::path dir_ = tmp_.path();
    settings::RunTime rt;
    fakes::FakeClock clock;
};

using V = CatalogueValue;

// Radian records as a MATE3's blocks make them.
const std::string kSplitRadian =
    "P,2,0125,0000,0040,0000,000,121,120,0126,0000,0000,0030,000,122,121,14,008,012,02,2,000,002,"
    "0016,0007,0042,0007,";
const std::string kRealFxr =
    "M,3,0030,0000,0000,0000,214,000,236,0000,0000,0000,0000,000,000,000,02,000,000,01,1,508,001,"
    "0020,0000,0008,0000,";
// The same unit as a Radian GS on the HUB's port 0.
const std::string kSinglePhaseRadian = "L,1" + kRealFxr.substr(3);

// What the record shows reaches the rows: tenths where the MATE sends
// tenths, every error bit, the 230 V mark, the model, a disabled shunt's
// values left out.
TEST_F(CatalogueRecords, RowsCarryWhatTheRecordHolds) {
    const struct {
        std::initializer_list<std::string> records;
        const char* key;
        V want;
    } cases[] = {
        // The guide's FLEXmax record: 7 A and 4 tenths, at 26.2 V.
        {{"D,00,07,05,034,031,04,05,000,02,262,000,000,"}, "charger_amps", V(7.4)},
        {{"D,00,07,05,034,031,04,05,000,02,262,000,000,"}, "charger_watts", V(193.88)},
        // An FM80's day Ah (MATE 4.01 and later).
        {{"D,00,00,00,008,128,00,10,000,00,251,0480,00,"}, "daily_ah", V(480.0)},
        // An MX60 behind such a MATE: 9999, no Ah.
        {{"A,00,08,06,034,031,00,05,000,02,262,9999,00,"}, "daily_ah", V()},
        {{"0,00,00,01,120,120,00,03,012,02,548,024,000,"},
         "error_mode",
         V(std::string("Low Battery, Over Temp"))},
        {{"0,00,00,01,120,120,00,03,000,02,548,024,000,"}, "error_mode", V(std::string("none"))},
        {{"0,00,00,01,120,120,00,03,000,02,548,024,000,"}, "battery_volts", V(54.8)},
        {{"0,00,00,01,120,120,00,03,000,02,548,024,000,"}, "is_230v", V(false)},
        // A 230 V unit: halved amps, doubled volts, marked.
        {{"1,03,00,01,060,060,00,03,000,02,548,025,000,"}, "is_230v", V(true)},
        {{"1,03,00,01,060,060,00,03,000,02,548,025,000,"}, "inverter_amps", V(1.5)},
        {{"1,03,00,01,060,060,00,03,000,02,548,025,000,"}, "inverter_volts", V(120.0)},
        // Shunt A -58.3 A, B +59.6 A: the sum is the record's tenths.
        {{"c,0583,0596,0000,05,00000,266,099,001,08,35,"}, "net_amps", V(1.3)},
        // Shunt C off: its kWh (extra id 5) is left out, as its current is.
        {{"c,0583,0596,0000,05,00000,266,099,001,08,35,"}, "shunt_c_kwh", V()},
        {{"c,0583,0596,0000,05,00000,266,099,001,08,35,"}, "shunt_c_amps", V()},
        {{"c,0000,0126,0000,02,00023,287,099,001,00,33,"}, "shunt_b_ah", V(23.0)},
        {{"c,0000,0126,0000,12,00042,287,099,000,00,33,"}, "net_battery_ah", V(42.0)},
        {{"c,0000,0126,0000,13,00123,287,099,000,00,33,"}, "net_battery_kwh", V(1.23)},
        // A split-phase Radian on its generator: L1 buys 4 A at 121 V while
        // L2 sells 3 A at 122 V; each leg's output at its own voltage.
        {{kSplitRadian}, "l2_sell_amps", V(3.0)},
        {{kSplitRadian}, "l1_gen_volts", V(121.0)},
        {{kSplitRadian}, "line_volts", V(121.0)},
        {{kSplitRadian}, "line_watts", V(118.0)},
        {{kSplitRadian}, "inverter_watts", V(3025.0)},
        {{kSplitRadian}, "inverter_amps", V(25.1)},
        {{kSplitRadian}, "ac_input", V(std::string("Gen"))},
        {{kSplitRadian}, "ac_mode", V(std::string("AC Use"))},
        {{kSplitRadian}, "operating_mode", V(std::string("Offsetting"))},
        {{kSplitRadian}, "error_mode", V(std::string("Low Battery"))},
        {{kSplitRadian}, "warn_mode", V(std::string("Input VAC low, Input VAC high"))},
        {{kSplitRadian}, "relay", V(true)},
        {{kSplitRadian}, "aux_output", V(false)},
        {{kSplitRadian}, "unit_output_kwh", V(4.2)},
        // The real FXR of port 1: one leg, on the grid input, dropped.
        {{kRealFxr}, "l1_output_volts", V(236.0)},
        {{kRealFxr}, "l2_output_volts", V()},
        {{kRealFxr}, "inverter_watts", V(708.0)},
        {{kRealFxr}, "battery_volts", V(50.8)},
        {{kRealFxr}, "ac_mode", V(std::string("AC Drop"))},
        {{kRealFxr}, "error_mode", V(std::string("none"))},
        {{kRealFxr}, "unit_buy_kwh", V(2.0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(*c.records.begin() + std::string(" ") + c.key);
        const auto w = After(c.records);
        EXPECT_EQ(Value(*w, c.key), c.want);
    }
}

TEST_F(CatalogueRecords, ModelNamesFollowTheRecords) {
    const struct {
        std::initializer_list<std::string> records;
        const char* model;
    } cases[] = {
        {{"0,00,00,01,120,120,00,03,000,02,548,024,000,"}, "FX"},
        {{"c,0000,0126,0000,02,00023,287,099,001,00,33,"}, "FLEXnet DC"},
        {{kSplitRadian}, "Radian (split-phase)"},
        {{kRealFxr}, "FXR"},
        {{kSinglePhaseRadian}, "Radian"},
        // An old MATE's tail and no tenths: either kind.
        {{"A,00,08,06,034,031,00,05,000,02,262,000,000,"}, "MX/FLEXmax"},
        {{"A,00,08,06,034,031,00,05,000,02,262,9999,00,"}, "MX60"},
        {{"D,00,00,00,008,128,00,10,000,00,251,0480,00,"}, "FLEXmax"},
        // Tenths, or an aux mode only a FLEXmax has (9 PWM Diversion).
        {{"D,00,07,05,034,031,04,05,000,02,262,000,000,"}, "FLEXmax"},
        {{"D,00,07,05,034,031,00,09,000,02,262,000,000,"}, "FLEXmax"},
        // Once told, a record that tells nothing keeps the name.
        {{"D,00,07,05,034,031,04,05,000,02,262,000,000,",
          "D,00,07,05,034,031,00,05,000,02,262,000,000,"},
         "FLEXmax"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(*c.records.begin());
        EXPECT_EQ(ModelName(After(c.records)->Readings()), c.model);
    }
}

// Two charge controllers share the StarGate's level; each keeps what its
// own record made of it.
TEST_F(CatalogueRecords, EachControllerKeepsItsOwnSmoothedPvVolts) {
    MxMonitor a(rt, clock, 'A');
    MxMonitor b(rt, clock, 'B');
    const std::string ra = "A,00,08,06,028,031,00,05,000,02,262,000,000,";
    const std::string rb = "B,00,08,06,046,031,00,05,000,02,262,000,000,";
    for (int i = 0; i < 3; ++i) {
        a.TakeRecord((ra + acquisition::RecordSource::Checksum(ra)).substr(2),
                     fakes::At(a, 12, 0, 1));
        b.TakeRecord((rb + acquisition::RecordSource::Checksum(rb)).substr(2),
                     fakes::At(b, 12, 0, 1));
    }
    EXPECT_EQ(a.Values().pvVoltsSmoothed, 28);
    EXPECT_EQ(b.Values().pvVoltsSmoothed, 46);
    EXPECT_EQ(rt.smoothedPvVolts, 46); // the StarGate's value is whichever spoke last, as before
}

// In base units, to the decimals the value has there.
TEST(ReadingCatalogue, MetricValuesAreInBaseUnits) {
    const struct {
        DeviceKind kind;
        const char* key;
        double value;
        const char* name;
        double metric;
    } cases[] = {
        {DeviceKind::DC, "soc", 99.0, "kestrano_state_of_charge_ratio", 0.99},
        {DeviceKind::DC, "shunt_b_ah", 23.0, "kestrano_shunt_charge_coulombs", 82800.0},
        {DeviceKind::DC, "days_since_full", 1.5, "kestrano_time_since_full_seconds", 129600.0},
        {DeviceKind::FX, "line_kwh", 0.001, "kestrano_line_energy_today_joules", 3600.0},
        {DeviceKind::MX, "charger_amps", 7.4, "kestrano_charger_current_amperes", 7.4},
        {DeviceKind::MX, "daily_ah", 480.0, "kestrano_controller_charge_today_coulombs", 1728000.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        const CatalogueRow* row = nullptr;
        for (const CatalogueRow& r : CatalogueOf(c.kind).rows)
            if (std::string(r.key) == c.key)
                row = &r;
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(MetricName(*row), c.name);
        EXPECT_EQ(MetricValue(*row, c.value), c.metric);
    }
}

} // namespace
} // namespace kestrano::monitors
