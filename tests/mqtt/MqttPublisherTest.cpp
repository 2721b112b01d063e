/*
 * Checks the MQTT side from both ends: the state JSON built from a monitor's readings, the Home
 * Assistant discovery messages, and the publisher that sends both. Records go into real monitors
 * as text and the messages are parsed back, so a change in record parsing can fail here too. The
 * publisher tests run on a fake client and timer: Start comes first, then Accept or Fail plays the
 * broker's answer, and firing the timer makes the next attempt. The last tests run a whole
 * MainController on a fake platform, where the clock's second decides what is published.
 */
#include "mqtt/MqttPublisher.h"

#include "FakeMqtt.h"
#include "Fakes.h"
#include "Records.h"
#include "Stamp.h"
#include "TempDir.h"
#include "acquisition/Sources.h"
#include "main/MainController.h"
#include "monitors/DcMonitor.h"
#include "monitors/FxMonitor.h"
#include "monitors/MxMonitor.h"
#include "text/Text.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <tuple>
#include <utility>

namespace kestrano::mqtt {
namespace {

using nlohmann::json;

// Record bodies (the address and its comma taken off) of an MX and an FX.
// The fields after "A,".
const std::string kMxBody = fakes::MxRecord({}).substr(2);
// TakeRecord wants no address, as the monitor already has one from its constructor. Tests that
// feed a whole line put the address back in front.
const std::string kFxBody = fakes::FxRecord({}).substr(2);
// A FLEXnet DC's: shunts A and B drawing, C disabled, 100 %, relay open and
// automatic, 25 C.
const std::string kDcBody = "0004,0003,0000,12,00000,251,100,001,26,35,086";

// Common ground for the monitor and main window tests: a temporary application directory, run-time
// settings and a clock standing at ten o'clock sharp. Tests that need a publisher or a controller
// build it on top of this.
class Windows : public ::testing::Test {
  protected:
    void SetUp() override {
        std::filesystem::create_directories(dir_ / "logs");
        rt.appDir = dir_.string() + "/";
        // One record of W watts adds W / 1000 to a day's energy, so the sums can be checked by
        // hand: 10 A at 120 V adds 1.2 kWh.
        rt.energyDivisor = 1000.0;
        clock.Set({2004, 3, 19, 10, 0, 0, 0});
    }
    testing::TempDir tmp_;
    // Initialised from tmp_, so it has to stay declared after it: members are built in the order
    // of their declaration.
    const std::filesystem::path dir_ = tmp_.path();
    settings::RunTime rt;
    fakes::FakeClock clock;
};

TEST_F(Windows, MxStateCarriesTheRecordsValues) {
    monitors::MxMonitor w(rt, clock, 'A');
    w.TakeRecord(kMxBody, fakes::At(w, 10, 0, 30));
    const json j = json::parse(DeviceStateJson(w));

    // The derived figures, worked from the one record: the panel watts are 44 V times 21 A, 924.
    // The energy sum takes whole watts, 817 / 1000 = 0.817, although the watts themselves are
    // 817.4. After a first record the low and the high are both its own 13.4 V.
    const std::pair<const char*, double> numbers[] = {
        // 61 A times 13.4 V: the watts keep the volts' tenth.
        {"battery_volts", 13.4},      {"charger_amps", 61},     {"charger_watts", 817.4},
        {"panel_volts", 44},          {"panel_amps", 21},       {"panel_watts", 924},
        {"charger_kwh", 0.817},       {"controller_kwh", 16.1}, {"battery_volts_low", 13.4},
        {"battery_volts_high", 13.4}, {"charger_amps_max", 61}, {"panel_amps_max", 21},
        {"panel_volts_max", 44},
    };
    for (const auto& [key, value] : numbers) {
        // Reading an absent key with [] on a const json is undefined behaviour, so presence is
        // asserted before the value is touched.
        ASSERT_TRUE(j.contains(key)) << key;
        ASSERT_TRUE(j[key].is_number()) << key << ": " << j[key];
        EXPECT_NEAR(j[key].get<double>(), value, 1e-9) << key;
    }
    // The labels' values without their captions.
    const std::tuple<const char*, const model::Label*, const char*> texts[] = {
        {"aux_output_mode", &w.statusLabels[monitors::MxMonitor::kAuxModeLine],
         "Aux Output Mode: "},
        {"error_mode", &w.statusLabels[monitors::MxMonitor::kErrorModeLine], "Error Mode: "},
        {"charger_mode", &w.statusLabels[monitors::MxMonitor::kChargerModeLine], "Charger Mode: "},
    };
    for (const auto& [key, label, caption] : texts) {
        ASSERT_TRUE(j[key].is_string()) << key;
        // Caption and value together must rebuild the label's text exactly. This ties the JSON to
        // what the window shows without spelling out the wording here.
        EXPECT_EQ(caption + j[key].get<std::string>(), label->text) << key;
    }
    EXPECT_EQ(j["charger_mode"], "Float");
    // The last two labels repeat numbers the object has as numbers.
    EXPECT_FALSE(j.contains("max_charger_amps_text"));
    EXPECT_FALSE(j.contains("battery_range"));
}

// A monitor that has taken no record still yields its keys, with null as the value. A zero in
// their place would read as a measurement.
TEST_F(Windows, MxLowBatteryIsNullBeforeAnyRecord) {
    monitors::MxMonitor w(rt, clock, 'B');
    const json j = json::parse(DeviceStateJson(w));
    // Nothing measured yet: every value is null, the watts too (the grid's
    // "0.0" is no measurement).
    EXPECT_TRUE(j["battery_volts_low"].is_null());
    EXPECT_TRUE(j["battery_volts"].is_null());
    EXPECT_TRUE(j["charger_watts"].is_null());
    EXPECT_TRUE(j["controller_kwh"].is_null());
}

TEST_F(Windows, FxStateCarriesTheRecordsValues) {
    monitors::FxMonitor w(rt, clock, '0');
    w.TakeRecord(kFxBody, fakes::At(w, 10, 0, 30));
    const json j = json::parse(DeviceStateJson(w));

    // The record has 1 A bought at 120 V, which makes 120 W and 120 / 1000 = 0.12 kWh. Charger and
    // inverter amps are zero, so their watts and energies must be the number 0 and not null: a
    // record has been taken.
    const std::pair<const char*, double> numbers[] = {
        // The line amps as received, not the window's tens.
        {"line_volts", 120},     {"line_amps", 1},         {"line_watts", 120},
        {"buy_amps", 1},         {"sell_amps", 0},         {"battery_volts", 54.8},
        {"line_kwh", 0.12},      {"line_amps_max", 1},     {"charger_amps", 0},
        {"charger_watts", 0},    {"charger_kwh", 0},       {"charger_amps_max", 0},
        {"inverter_volts", 120}, {"inverter_amps", 0},     {"inverter_watts", 0},
        {"inverter_kwh", 0},     {"inverter_amps_max", 0},
    };
    for (const auto& [key, value] : numbers) {
        ASSERT_TRUE(j.contains(key)) << key;
        ASSERT_TRUE(j[key].is_number()) << key << ": " << j[key];
        EXPECT_NEAR(j[key].get<double>(), value, 1e-9) << key;
    }
    // The FX shows no charger voltage ("n/a"): no value is made up for it.
    EXPECT_EQ(w.valueGrid.Cell(2, 1), "n/a");
    EXPECT_FALSE(j.contains("charger_volts"));
    EXPECT_EQ(j["is_230v"], false);
    const std::tuple<const char*, const model::Label*, const char*> texts[] = {
        {"operating_mode", &w.statusLabels[monitors::FxMonitor::kOperatingModeLine],
         "Operating Mode: "},
        {"ac_mode", &w.statusLabels[monitors::FxMonitor::kAcModeLine], "AC Mode: "},
        {"misc_info", &w.statusLabels[monitors::FxMonitor::kMiscInfoLine], "Misc Info: "},
    };
    for (const auto& [key, label, caption] : texts) {
        ASSERT_TRUE(j[key].is_string()) << key;
        // Asked separately, because an empty value would pass the comparison below whenever the
        // label shows a bare caption.
        EXPECT_FALSE(j[key].get<std::string>().empty()) << key;
        EXPECT_EQ(caption + j[key].get<std::string>(), label->text) << key;
    }
    // No error bit set: the label's value is empty, published as "none".
    EXPECT_EQ(w.ErrorModeLabel().text, "Error Mode: ");
    EXPECT_EQ(j["error_mode"], "none");
    // No warning bit either: the warnings' texts alone, "none" for none.
    EXPECT_EQ(w.WarnModeLabel().text, "Warn Mode: ");
    EXPECT_EQ(j["warn_mode"], "none");
    EXPECT_FALSE(j.contains("warnings")); // warn_mode carries the texts
}

TEST_F(Windows, FxWarningsAndMxAmpHoursArePublished) {
    monitors::FxMonitor fx(rt, clock, '0');
    // Warning bits 2 and 32 set.
    fx.TakeRecord("00,00,01,120,120,00,03,000,02,548,024,034,036", fakes::At(fx, 10, 0, 30));
    // The last field but one is 034, which is 2 + 32, so two warnings are active at once. The
    // published text has to match the label's whole text, not just one of the two.
    const json f = json::parse(DeviceStateJson(fx));
    ASSERT_TRUE(f["warn_mode"].is_string());
    EXPECT_EQ("Warn Mode: " + f["warn_mode"].get<std::string>(),
              fx.statusLabels[monitors::FxMonitor::kWarnModeLine].text);
    EXPECT_NE(f["warn_mode"], "none");

    monitors::MxMonitor mx(rt, clock, 'A');
    // The key is there before a record too, as null; afterwards the field 0123 comes out as the
    // number 123.
    EXPECT_TRUE(json::parse(DeviceStateJson(mx))["daily_ah"].is_null());
    // A FLEXmax record with tenths and the day's amp-hours.
    mx.TakeRecord("00,10,05,060,031,03,00,000,02,262,0123,00,", fakes::At(mx, 10, 0, 30));
    EXPECT_EQ(json::parse(DeviceStateJson(mx))["daily_ah"], 123.0);
}

// Takes the state of one monitor before and after a record, as the same keys must hold null first
// and the measured values later.
TEST_F(Windows, DcStateCarriesItsValuesAlone) {
    monitors::DcMonitor w(rt, clock, 'b');
    const json before = json::parse(DeviceStateJson(w));
    EXPECT_TRUE(before["relay"].is_null());
    EXPECT_TRUE(before["charge_parameters_met"].is_null());
    EXPECT_TRUE(before["soc"].is_null());

    w.TakeRecord(kDcBody, fakes::At(w, 10, 0, 30));
    const json j = json::parse(DeviceStateJson(w));
    // The record's fields are scaled: 251 is 25.1 V, 35 is 25 C, and 0004 is 0.4 A, negative
    // because the shunt draws. The net is the sum of the shunts in use, -0.4 - 0.3 = -0.7 A.
    EXPECT_EQ(j["soc"], 100.0);
    EXPECT_EQ(j["temperature"], 25.0);
    EXPECT_EQ(j["battery_volts"], 25.1);
    EXPECT_NEAR(j["shunt_a_amps"].get<double>(), -0.4, 1e-9);
    EXPECT_NEAR(j["net_amps"].get<double>(), -0.7, 1e-9);
    EXPECT_TRUE(j["shunt_c_amps"].is_null()); // disabled
    EXPECT_EQ(j["charge_parameters_met"], false);
    // The relay's value without its caption.
    EXPECT_EQ(j["relay"], "Open, Auto");
    EXPECT_EQ("Relay: " + j["relay"].get<std::string>(), w.RelayLabel().text);
}

TEST_F(Windows, FxImportAndExportAreSummedApart) {
    monitors::FxMonitor w(rt, clock, '0');
    // 10 A bought, then 4 A sold, at 120 V; the divisor makes watts kWh.
    w.TakeRecord("00,00,10,120,120,00,03,000,02,548,024,000,036", fakes::At(w, 10, 0, 30));
    w.TakeRecord("00,00,00,120,120,04,03,000,02,548,024,000,036", fakes::At(w, 10, 0, 31));
    const json j = json::parse(DeviceStateJson(w));
    // Import is 10 A x 120 V / 1000 = 1.2 kWh, export is 4 A x 120 V / 1000 = 0.48 kWh, and
    // line_kwh is the difference, 0.72. Of the three, line_kwh can fall within a day, which is why
    // its state class differs in kFxExpected.
    EXPECT_NEAR(j["buy_kwh"].get<double>(), 1.2, 1e-9);
    EXPECT_NEAR(j["sell_kwh"].get<double>(), 0.48, 1e-9);
    EXPECT_NEAR(j["line_kwh"].get<double>(), 0.72, 1e-9);
    // The day change empties both sums. They go to 0.0 and not to null, so a new day is not
    // mistaken for a device without records.
    w.NewDay(fakes::At(w, 0, 0, 0));
    const json next = json::parse(DeviceStateJson(w));
    EXPECT_EQ(next["buy_kwh"], 0.0);
    EXPECT_EQ(next["sell_kwh"], 0.0);
}

TEST(Alarms, FlagsAreBooleansAndTheLevelANumber) {
    settings::RunTime rt;
    rt.alarms.highBattery = true;
    rt.smoothedPvVolts = 44;
    // The whole object is compared, so an extra key fails as surely as an absent one. With
    // highBattery alone raised, a mix-up of the flags would show.
    const json j = json::parse(AlarmsJson(rt));
    EXPECT_EQ(j, json::parse(R"({"low_battery":false,"high_battery":true,"no_ac":false,
                                 "pv_volts":44})"));
}

MqttSettings Prefixes(const std::string& topic, const std::string& discovery = "homeassistant") {
    MqttSettings s;
    s.topicPrefix = topic;
    s.discoveryPrefix = discovery;
    return s;
}

// What Home Assistant expects of each kind of sensor: its device class,
// state class and unit. A text has none of the three.
struct Expected {
    // A nullptr in any of these fields means that the config must not have the key at all;
    // ExpectKey makes the distinction.
    const char* deviceClass;
    const char* stateClass;
    const char* unit;
};
constexpr Expected kVoltage{"voltage", "measurement", "V"};
constexpr Expected kCurrent{"current", "measurement", "A"};
constexpr Expected kPower{"power", "measurement", "W"};
// Home Assistant takes a fall of a total_increasing value as the start of a new cycle, which suits
// sums that restart with the day. A net sum can fall at any time, by selling or discharging, so it
// has to be total instead.
constexpr Expected kEnergy{"energy", "total_increasing", "kWh"};
constexpr Expected kNetEnergy{"energy", "total", "kWh"};
constexpr Expected kText{nullptr, nullptr, nullptr};
constexpr Expected kBattery{"battery", "measurement", "%"};
constexpr Expected kTemperature{"temperature", "measurement", "°C"};
// Home Assistant has no device class for amp-hours.
constexpr Expected kDayAh{nullptr, "total_increasing", "Ah"};
constexpr Expected kNetAh{nullptr, "total", "Ah"};
constexpr Expected kDays{"duration", "measurement", "d"};

// The sensors that must exist for an FX, by their key in the state object. is_230v is not among
// them, as it is a binary sensor and stands in the test's own table. A sensor announced without an
// entry here fails the discovery test, and so does an entry without a sensor.
const std::map<std::string, Expected> kFxExpected = {
    {"line_volts", kVoltage},       {"line_amps", kCurrent},
    {"line_watts", kPower},         {"line_kwh", kNetEnergy},
    {"buy_kwh", kEnergy},           {"sell_kwh", kEnergy},
    {"line_amps_max", kCurrent},    {"charger_amps", kCurrent},
    {"charger_watts", kPower},      {"charger_kwh", kEnergy},
    {"charger_amps_max", kCurrent}, {"inverter_volts", kVoltage},
    {"inverter_amps", kCurrent},    {"inverter_watts", kPower},
    {"inverter_kwh", kEnergy},      {"inverter_amps_max", kCurrent},
    {"buy_amps", kCurrent},         {"sell_amps", kCurrent},
    {"battery_volts", kVoltage},    {"operating_mode", kText},
    {"error_mode", kText},          {"ac_mode", kText},
    {"misc_info", kText},           {"warn_mode", kText},
};
// charger_kwh and controller_kwh both count the day's production: the first is summed from the
// records, the second is the controller's own count. Both restart, hence total_increasing for the
// two.
const std::map<std::string, Expected> kMxExpected = {
    {"battery_volts", kVoltage},
    {"charger_amps", kCurrent},
    {"charger_watts", kPower},
    {"panel_volts", kVoltage},
    {"panel_amps", kCurrent},
    {"panel_watts", kPower},
    {"charger_kwh", kEnergy},
    {"controller_kwh", kEnergy},
    {"battery_volts_low", kVoltage},
    {"battery_volts_high", kVoltage},
    {"charger_amps_max", kCurrent},
    {"panel_amps_max", kCurrent},
    {"panel_volts_max", kVoltage},
    {"aux_output_mode", kText},
    {"error_mode", kText},
    {"charger_mode", kText},
    {"daily_ah", kDayAh},
    {"pv_volts_smoothed", kVoltage},
};
// net_in and net_out grow within a day and are total_increasing. The sums per shunt and the
// battery's net can move both ways and are total, in kWh as in Ah.
const std::map<std::string, Expected> kDcExpected = {
    {"battery_volts", kVoltage},
    {"soc", kBattery},
    {"temperature", kTemperature},
    {"net_amps", kCurrent},
    {"net_watts", kPower},
    {"shunt_a_amps", kCurrent},
    {"shunt_b_amps", kCurrent},
    {"shunt_c_amps", kCurrent},
    {"shunt_a_kwh", kNetEnergy},
    {"shunt_b_kwh", kNetEnergy},
    {"shunt_c_kwh", kNetEnergy},
    {"shunt_a_ah", kNetAh},
    {"shunt_b_ah", kNetAh},
    {"shunt_c_ah", kNetAh},
    {"days_since_full", kDays},
    {"min_soc_today", kBattery},
    {"net_in_ah", kDayAh},
    {"net_out_ah", kDayAh},
    {"net_in_kwh", kEnergy},
    {"net_out_kwh", kEnergy},
    {"charge_kwh", kEnergy},
    {"discharge_kwh", kEnergy},
    {"net_battery_ah", kNetAh},
    {"net_battery_kwh", kNetEnergy},
    {"soc_low", kBattery},
    {"soc_high", kBattery},
    {"battery_volts_low", kVoltage},
    {"battery_volts_high", kVoltage},
    {"relay", kText},
};

void ExpectKey(const json& cfg, const char* key, const char* value) {
    // A null value asks for the key's absence, so a key present with a JSON null fails as well. In
    // the other branch an absent key reads as an empty string and shows up as a mismatch with the
    // expected one.
    if (value == nullptr) {
        EXPECT_FALSE(cfg.contains(key)) << key << ": " << cfg.value(key, json()).dump();
    } else {
        EXPECT_EQ(cfg.value(key, ""), value) << key;
    }
}

// The availability list: the instance's status and, for a device, its own
// topic, both of which must say online.
void ExpectAvailability(const json& cfg, const std::vector<std::string>& topics) {
    ASSERT_TRUE(cfg.contains("availability")) << cfg.dump();
    const json& list = cfg["availability"];
    // Asserted before the loop, which indexes the list by the positions of topics. A failed ASSERT
    // leaves this helper alone; the calling test goes on.
    ASSERT_EQ(list.size(), topics.size()) << list.dump();
    for (std::size_t i = 0; i < topics.size(); ++i) {
        EXPECT_EQ(list[i]["topic"], topics[i]);
        EXPECT_EQ(list[i]["payload_available"], "online");
        EXPECT_EQ(list[i]["payload_not_available"], "offline");
    }
    // Home Assistant's default mode is latest, where the newest message on either topic would win.
    // With all, a device is shown as unavailable if its own topic or the instance's status says
    // offline. The single availability_topic must not stand beside the list.
    EXPECT_EQ(cfg["availability_mode"], "all");
    EXPECT_FALSE(cfg.contains("availability_topic"));
}

// Every config as Home Assistant expects it: classes and units by kind of
// sensor, ids and topics under the instance's prefixes, no object_id, and
// a key the state object has.
TEST_F(Windows, DiscoveryIsWhatHomeAssistantExpects) {
    // The monitors take a record first, so that the type checks below see real values and not just
    // nulls.
    monitors::FxMonitor fx(rt, clock, '0');
    fx.TakeRecord(kFxBody, fakes::At(fx, 10, 0, 30));
    monitors::MxMonitor mx(rt, clock, 'A');
    mx.TakeRecord(kMxBody, fakes::At(mx, 10, 0, 30));
    monitors::DcMonitor dc(rt, clock, 'b');
    dc.TakeRecord(kDcBody, fakes::At(dc, 10, 0, 30));
    // Pairs a monitor with what discovery must say of it. deviceName keeps the topic prefix as it
    // was typed, slash included, while the identifiers use the token solar_shed.
    const struct {
        const monitors::DeviceMonitor* w;
        monitors::DeviceKind kind;
        const std::map<std::string, Expected>* expected;
        const char* deviceName;
        std::set<std::string> binaries;
    } cases[] = {
        {&fx, monitors::DeviceKind::FX, &kFxExpected, "Kestrano solar/shed FX 0", {"is_230v"}},
        {&mx, monitors::DeviceKind::MX, &kMxExpected, "Kestrano solar/shed MX/FLEXmax A", {}},
        {&dc,
         monitors::DeviceKind::DC,
         &kDcExpected,
         "Kestrano solar/shed FLEXnet DC b",
         {"charge_parameters_met"}},
    };
    const MqttSettings s = Prefixes("solar/shed", "ha2");
    // Kept across the three devices: battery_volts exists on the FX, the MX and the DC, and the
    // address token in the id is what tells them apart.
    std::set<std::string> uniqueIds;
    for (const auto& c : cases) {
        // For the DC at 'b' the token is dc2, not the letter. Entity ids are lower-cased below,
        // where a plain b would meet the MX at 'B'.
        const std::string a = AddressToken(c.w->Address());
        SCOPED_TRACE(a);
        const json state = json::parse(DeviceStateJson(*c.w));
        std::set<std::string> keys;
        for (const MqttMessage& m : DeviceDiscovery(s, c.w->Address(), c.kind)) {
            const json cfg = json::parse(m.payload);
            const std::string tpl = cfg["value_template"];
            // rfind from position 0 can match at the very start alone, so this asks whether the
            // topic begins with that text.
            const bool binary = m.topic.rfind("ha2/binary_sensor/", 0) == 0;
            const std::string component = binary ? "binary_sensor" : "sensor";
            // "{{ value_json.KEY }}", "{{ 'ON' if value_json.KEY else 'OFF' }}"
            const std::size_t from = tpl.find("value_json.") + 11;
            // The key runs from behind "value_json.", which is 11 characters long, to the next
            // blank. That holds for both template forms, and the full template is compared below,
            // so a wrong cut cannot pass.
            const std::string key = tpl.substr(from, tpl.find(' ', from) - from);
            SCOPED_TRACE(key);
            // insert reports false for a key already in the set, which catches a sensor announced
            // twice. The set's size is compared with the table after the loop, which catches one
            // left out.
            EXPECT_TRUE(keys.insert(key).second);
            EXPECT_TRUE(state.contains(key));
            if (binary) {
                ASSERT_EQ(tpl, "{{ 'ON' if value_json." + key + " else 'OFF' }}");
                EXPECT_TRUE(c.binaries.count(key)) << "no binary sensor expected";
                EXPECT_TRUE(state[key].is_boolean() || state[key].is_null());
                EXPECT_FALSE(cfg.contains("unit_of_measurement"));
                EXPECT_FALSE(cfg.contains("state_class"));
            } else {
                ASSERT_EQ(tpl, "{{ value_json." + key + " }}");
                const auto e = c.expected->find(key);
                // Guards the uses of e below: dereferencing end() would be undefined. The ASSERT
                // ends the whole test, not just this round of the loop.
                ASSERT_NE(e, c.expected->end()) << "no sensor expected";
                ExpectKey(cfg, "device_class", e->second.deviceClass);
                ExpectKey(cfg, "state_class", e->second.stateClass);
                ExpectKey(cfg, "unit_of_measurement", e->second.unit);
                // The entries without a unit are the texts, so their state has to be a string, or
                // null when nothing is known. A number here would mean a sensor entered as the
                // wrong kind.
                if (e->second.unit == nullptr) {
                    EXPECT_TRUE(state[key].is_string() || state[key].is_null());
                }
            }

            // Worked through for the MX's charger_kwh: the id is solar_shed_A_charger_kwh, the
            // config topic ha2/sensor/solar_shed_A_charger_kwh/config, the entity
            // sensor.solar_shed_a_charger_kwh and the state topic solar/shed/A/state. The slash of
            // the prefix survives in topics but not in ids, and the capital survives in the unique
            // id but not in the entity id.
            const std::string id = "solar_shed_" + a + "_" + key;
            EXPECT_EQ(cfg["unique_id"], id);
            EXPECT_TRUE(uniqueIds.insert(id).second);
            std::string entity = id;
            // std::tolower is defined for the values of unsigned char and EOF, hence the
            // parameter's type: a plain char may be negative.
            std::transform(entity.begin(), entity.end(), entity.begin(),
                           [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
            EXPECT_EQ(cfg["default_entity_id"], component + "." + entity);
            EXPECT_FALSE(cfg.contains("object_id"));
            EXPECT_EQ(m.topic, "ha2/" + component + "/" + id + "/config");
            EXPECT_EQ(cfg["state_topic"], "solar/shed/" + a + "/state");
            ExpectAvailability(cfg, {"solar/shed/status", "solar/shed/" + a + "/availability"});
            EXPECT_EQ(cfg["device"]["identifiers"], json::array({"solar_shed_" + a}));
            EXPECT_EQ(cfg["device"]["name"], c.deviceName);
            EXPECT_FALSE(cfg["name"].get<std::string>().empty());
        }
        // One sensor each, none left out, no duplicate.
        EXPECT_EQ(keys.size(), c.expected->size() + c.binaries.size());
    }
}

// Each energy sensor says what it measures.
TEST(Discovery, EnergyNamesSayWhatTheyMeasure) {
    // Keyed by address and JSON key. The same key can mean different things: charger_kwh is AC
    // charging on an FX but solar production on an MX, so a name cannot be derived from the key
    // alone.
    const std::map<std::string, std::string> names = {
        {"0:buy_kwh", "Grid import today"},
        {"0:sell_kwh", "Grid export today"},
        {"0:line_kwh", "Grid net today"},
        {"0:charger_kwh", "AC charging today"},
        {"0:inverter_kwh", "Inverter output today"},
        {"A:charger_kwh", "Solar production today"},
        {"A:controller_kwh", "Solar production today (controller)"},
        {"b:charge_kwh", "Battery charge today"},
        {"b:discharge_kwh", "Battery discharge today"},
        {"b:net_in_kwh", "Battery charge today (monitor)"},
        {"b:net_out_kwh", "Battery discharge today (monitor)"},
        {"b:shunt_a_kwh", "Shunt A net energy"},
        {"b:shunt_b_kwh", "Shunt B net energy"},
        {"b:shunt_c_kwh", "Shunt C net energy"},
        {"b:net_battery_kwh", "Battery net energy (monitor)"},
    };
    std::map<std::string, std::string> seen;
    // The first element spells out std::pair, from which the list takes its element type; the
    // others can then be plain braces.
    for (const auto& [address, kind] : {std::pair{'0', monitors::DeviceKind::FX},
                                        {'A', monitors::DeviceKind::MX},
                                        {'b', monitors::DeviceKind::DC}})
        for (const MqttMessage& m : DeviceDiscovery(Prefixes("k"), address, kind)) {
            const json cfg = json::parse(m.payload);
            if (cfg.value("device_class", "") == "energy") {
                const std::string id = cfg["unique_id"];
                const std::string ids = "k_" + AddressToken(address) + "_";
                // Asserted before the cut, which relies on the prefix's length. The address goes
                // back in as its raw character, so k_dc2_charge_kwh is entered as b:charge_kwh.
                ASSERT_EQ(id.rfind(ids, 0), 0u) << id;
                seen[std::string(1, address) + ":" + id.substr(ids.size())] = cfg["name"];
            }
        }
    // Comparing whole maps catches an energy sensor without an agreed name as well as one that was
    // not announced.
    EXPECT_EQ(seen, names);
}

TEST(Discovery, AlarmsAreBinarySensorsOnTheAlarmsTopic) {
    settings::RunTime rt;
    const json state = json::parse(AlarmsJson(rt));
    int binary = 0;
    for (const MqttMessage& m : AlarmsDiscovery(Prefixes("k"))) {
        const json cfg = json::parse(m.payload);
        EXPECT_EQ(cfg["state_topic"], "k/alarms");
        const std::string id = cfg["unique_id"];
        ASSERT_EQ(id.rfind("k_alarms_", 0), 0u) << id;
        const std::string key = id.substr(std::string("k_alarms_").size());
        ASSERT_TRUE(state.contains(key)) << key;
        // The alarms belong to the system and not to a device, so the instance's status is the one
        // topic in the list.
        ExpectAvailability(cfg, {"k/status"});
        EXPECT_EQ(cfg["device"]["identifiers"], json::array({"k_alarms"}));
        EXPECT_FALSE(cfg.contains("object_id"));
        // The type in the state object decides what must have been announced: a boolean goes with
        // a binary sensor, the number pv_volts with a voltage sensor. The count at the end expects
        // three booleans: low_battery, high_battery and no_ac.
        if (state[key].is_boolean()) {
            ++binary;
            EXPECT_EQ(m.topic, "homeassistant/binary_sensor/" + id + "/config");
            EXPECT_EQ(cfg["default_entity_id"], "binary_sensor." + id);
        } else {
            EXPECT_EQ(m.topic, "homeassistant/sensor/" + id + "/config");
            EXPECT_EQ(cfg["default_entity_id"], "sensor." + id);
            ExpectKey(cfg, "device_class", kVoltage.deviceClass);
            ExpectKey(cfg, "state_class", kVoltage.stateClass);
            ExpectKey(cfg, "unit_of_measurement", kVoltage.unit);
        }
    }
    EXPECT_EQ(binary, 3);
}

// The eleventh FX's ':' is no character of a Home Assistant object id, nor
// a prefix's '/' or blank.
TEST(Discovery, TheEleventhFxHasATopicSafeToken) {
    // FX addresses count up from '0', and the character after '9' is ':', so the eleventh gets the
    // token 10. '5' and 'K' pass through unchanged.
    EXPECT_EQ(AddressToken('5'), "5");
    EXPECT_EQ(AddressToken('K'), "K");
    const std::pair<const char*, const char*> prefixes[] = {
        {"kestrano", "kestrano"}, {"rs1", "rs1"},     {"solar/shed", "solar_shed"},
        {"my house", "my_house"}, {"a-b_c", "a-b_c"},
    };
    // A slash and a blank both turn into an underscore; a dash or an underscore that is already
    // there stays.
    for (const auto& [prefix, token] : prefixes)
        EXPECT_EQ(PrefixToken(prefix), token) << prefix;
    for (const MqttMessage& m : DeviceDiscovery(Prefixes("k"), ':', monitors::DeviceKind::FX)) {
        EXPECT_EQ(m.topic.find(':'), std::string::npos) << m.topic;
        EXPECT_EQ(json::parse(m.payload)["state_topic"], "k/10/state");
    }
}

// The publisher over a fake client and a timer the test fires.
class PublisherTest : public Windows {
  protected:
    void SetUp() override {
        // The base sets the clock to ten o'clock, the moment from which the tests of DownSince
        // reckon.
        Windows::SetUp();
        auto c = std::make_unique<fakes::FakeMqttClient>();
        auto t = std::make_unique<fakes::FakeTimer>();
        // The raw pointers are taken before the move, since afterwards c and t are empty. The
        // publisher then owns both objects, so client and timer must not be used once pub has been
        // reset.
        client = c.get();
        timer = t.get();
        MqttSettings s;
        s.enabled = true;
        s.host = "127.0.0.1";
        s.port = 1883;
        s.user = "kestrano";
        s.password = "Pa55-w0rd";
        s.topicPrefix = "solar";
        // An empty MqttAnnounced says that nothing was announced before, so the first connection
        // has no old topics to clear and its first message can be the status. The clock is passed
        // by address and belongs to the base fixture, which outlives pub.
        pub =
            std::make_unique<MqttPublisher>(std::move(c), std::move(t), s, MqttAnnounced{}, &clock);
        pub->onStatus = [this](const std::string& text) { statuses.push_back(text); };
    }
    std::vector<std::string> Topics() const {
        std::vector<std::string> out;
        for (const auto& p : client->published)
            out.push_back(p.topic);
        return out;
    }
    int Count(const std::string& topic) const {
        int n = 0;
        for (const auto& p : client->published)
            n += p.topic == topic;
        return n;
    }

    fakes::FakeMqttClient* client = nullptr;
    fakes::FakeTimer* timer = nullptr;
    std::unique_ptr<MqttPublisher> pub;
    std::vector<std::string> statuses;
};

TEST_F(PublisherTest, ConnectsWithALastWillAndSaysOnlineFirst) {
    pub->Start();
    ASSERT_EQ(client->connects.size(), 1u);
    const platform::MqttConnectOptions& o = client->connects[0];
    EXPECT_EQ(o.host, "127.0.0.1");
    EXPECT_EQ(o.port, 1883);
    EXPECT_EQ(o.user, "kestrano");
    EXPECT_EQ(o.password, "Pa55-w0rd");
    // The will is handed over with the connection. The broker itself publishes it when the
    // connection breaks without a proper disconnect, so listeners learn of a crash that leaves the
    // program no chance to speak.
    EXPECT_EQ(o.willTopic, "solar/status");
    EXPECT_EQ(o.willPayload, "offline");

    client->Accept();
    ASSERT_FALSE(client->published.empty());
    EXPECT_EQ(client->published[0].topic, "solar/status");
    EXPECT_EQ(client->published[0].payload, "online");
    // Retained messages are given to later subscribers too, so a Home Assistant started after this
    // program still gets the status and the configs.
    for (const auto& p : client->published)
        EXPECT_TRUE(p.retain) << p.topic;
    // Exactly one line: Start by itself reports nothing, the accepted connection does.
    EXPECT_EQ(statuses, std::vector<std::string>{"MQTT connected to 127.0.0.1:1883"});
}

TEST_F(PublisherTest, BackOffGrowsToAMinuteAndResetsOnConnect) {
    pub->Start();
    // The wait doubles with each failure up to a cap: after 32 s comes 60 and not 64, and there it
    // stays.
    const int expected[] = {1, 2, 4, 8, 16, 32, 60, 60};
    for (int wait : expected) {
        client->Fail(platform::MqttFailure::Unreachable, "Connection refused");
        ASSERT_TRUE(timer->Enabled());
        EXPECT_EQ(timer->Interval(), wait * 1000);
        EXPECT_EQ(statuses.back(), "MQTT broker 127.0.0.1:1883 unreachable (Connection refused); "
                                   "retrying in " +
                                       std::to_string(wait) + " s");
        // A round is a failure that arms the timer and a firing that makes a single new Connect.
        // The timer has to be off after that, or a second attempt could start while the first is
        // still open.
        const std::size_t before = client->connects.size();
        EXPECT_TRUE(timer->Fire());
        EXPECT_FALSE(timer->Enabled()); // one attempt per wait
        EXPECT_EQ(client->connects.size(), before + 1);
    }
    client->Accept();
    client->Fail(platform::MqttFailure::Lost, "The connection was lost.");
    // The connection made in between brings the wait back from 60 s to 1 s.
    EXPECT_EQ(timer->Interval(), 1000);
    EXPECT_EQ(statuses.back(),
              "MQTT connection to 127.0.0.1:1883 lost (The connection was lost.); retrying in 1 s");
}

// Down since the first failure, through every retry after it, until a
// connection is made; a loss later is a new moment; a stop forgets it.
TEST_F(PublisherTest, DownSinceTheFirstFailureUntilConnected) {
    pub->Start();
    EXPECT_FALSE(pub->DownSince()); // the first attempt is still under way
    client->Fail(platform::MqttFailure::Unreachable, "Connection refused");
    ASSERT_TRUE(pub->DownSince());
    EXPECT_EQ(*pub->DownSince(), (text::DateTime{2004, 3, 19, 10, 0, 0, 0}));
    // Puts the clock at 10:01:01, so a moment taken anew at the second failure would show minute 1
    // instead of 0.
    clock.Advance(61000);
    timer->Fire();
    client->Fail(platform::MqttFailure::LoginRefused, "");
    EXPECT_EQ(pub->DownSince()->minute, 0); // the first failure's moment
    client->Accept();
    EXPECT_FALSE(pub->DownSince());
    // One more minute makes 10:02:01, hence the minute 2 expected for the loss.
    clock.Advance(60000);
    client->Fail(platform::MqttFailure::Lost, "The connection was lost.");
    ASSERT_TRUE(pub->DownSince());
    EXPECT_EQ(pub->DownSince()->minute, 2);
    pub->Stop();
    EXPECT_FALSE(pub->DownSince());
}

TEST_F(PublisherTest, LoginRefusedIsSaidAndRetried) {
    pub->Start();
    client->Fail(platform::MqttFailure::LoginRefused, "Connection Refused: not authorised.");
    // For a refused login the client's text is left out of the status, unlike for an unreachable
    // or lost broker, where it stands in brackets.
    EXPECT_EQ(statuses.back(), "MQTT broker 127.0.0.1:1883 refused the login; retrying in 1 s");
    EXPECT_TRUE(timer->Enabled());
}

TEST_F(PublisherTest, NothingQueuedWhileDownDiscoveryOnEveryConnect) {
    monitors::MxMonitor mx(rt, clock, 'A');
    mx.TakeRecord(kMxBody, fakes::At(mx, 10, 0, 30));
    pub->Start();
    pub->PublishDevice(mx); // not connected: dropped, but the device is known
    EXPECT_TRUE(client->published.empty());

    const std::string config = "homeassistant/sensor/solar_A_charger_kwh/config";
    // Accepting announces the device remembered from the call made while down. The state dropped
    // back then is not made up for, so its count stays at zero until the next PublishDevice.
    client->Accept();
    EXPECT_EQ(Count(config), 1);
    EXPECT_EQ(Count("solar/A/state"), 0);
    pub->PublishDevice(mx);
    pub->PublishDevice(mx);
    EXPECT_EQ(Count(config), 1); // announced once per connection
    EXPECT_EQ(Count("solar/A/state"), 2);
    // The alarms are the system's: they go out on their own, once a minute.
    EXPECT_EQ(Count("solar/alarms"), 0);
    pub->PublishAlarms(rt);
    EXPECT_EQ(Count("solar/alarms"), 1);

    // A device first seen while connected is announced before its state.
    monitors::FxMonitor fx(rt, clock, '0');
    fx.TakeRecord(kFxBody, fakes::At(fx, 10, 0, 30));
    pub->PublishDevice(fx);
    const auto topics = Topics();
    // The first positions of both topics are compared, as the config has to come first for the
    // sensor to exist when its state arrives. Both are asserted to be found before that, since
    // end() would make the comparison meaningless.
    const auto cfg =
        std::find(topics.begin(), topics.end(), "homeassistant/sensor/solar_0_line_kwh/config");
    const auto st = std::find(topics.begin(), topics.end(), "solar/0/state");
    ASSERT_NE(cfg, topics.end());
    ASSERT_NE(st, topics.end());
    EXPECT_LT(cfg - topics.begin(), st - topics.begin());

    // The loss arms the timer and firing it connects again. The new connection announces afresh
    // both the device known before the first connection and the one first seen during it.
    client->Fail(platform::MqttFailure::Lost);
    timer->Fire();
    client->Accept();
    EXPECT_EQ(Count(config), 2);
    EXPECT_EQ(Count("homeassistant/sensor/solar_0_line_kwh/config"), 2);
}

TEST_F(PublisherTest, StopSaysOfflineAndEndsTheRetries) {
    pub->Start();
    client->Accept();
    // The status has to go out before the disconnect, as the fake drops whatever is published
    // later. After a proper disconnect a broker discards the will, so the publisher must say
    // offline itself.
    pub->Stop();
    ASSERT_FALSE(client->published.empty());
    EXPECT_EQ(client->published.back().topic, "solar/status");
    EXPECT_EQ(client->published.back().payload, "offline");
    EXPECT_TRUE(client->published.back().retain);
    EXPECT_EQ(client->disconnects, 1);
    // A loss reported after Stop must not arm the timer, or a stopped publisher would connect
    // again.
    client->Fail(platform::MqttFailure::Lost);
    EXPECT_FALSE(timer->Enabled());
}

TEST_F(PublisherTest, PasswordInNoMessageNorStatus) {
    monitors::MxMonitor mx(rt, clock, 'A');
    mx.TakeRecord(kMxBody, fakes::At(mx, 10, 0, 30));
    pub->Start();
    // Puts four failure reasons through the status text, firing the timer in between so that each
    // belongs to an attempt of its own.
    for (auto reason : {platform::MqttFailure::LoginRefused, platform::MqttFailure::Refused,
                        platform::MqttFailure::Unreachable, platform::MqttFailure::Lost}) {
        client->Fail(reason, "why");
        timer->Fire();
    }
    client->Accept();
    pub->PublishDevice(mx);
    pub->Stop();
    ASSERT_FALSE(client->published.empty());
    for (const auto& p : client->published) {
        EXPECT_EQ(p.topic.find("Pa55-w0rd"), std::string::npos);
        EXPECT_EQ(p.payload.find("Pa55-w0rd"), std::string::npos) << p.topic;
    }
    // Four failures and one connection make five lines, and Stop adds none. The count makes sure
    // that the loop below has seen a text for each of these events.
    ASSERT_EQ(statuses.size(), 5u);
    for (const auto& s : statuses)
        EXPECT_EQ(s.find("Pa55-w0rd"), std::string::npos) << s;
}

// The payloads published on `topic`, in order.
std::vector<std::string> Payloads(const fakes::FakeMqttClient& c, const std::string& topic) {
    std::vector<std::string> out;
    for (const auto& p : c.published)
        if (p.topic == topic)
            out.push_back(p.payload);
    return out;
}

using Seq = std::vector<std::string>;

// The device's model is what its records show: an MX record that shows a
// FLEXmax announces the device again under that name.
TEST_F(PublisherTest, ARecordThatTellsTheModelAnnouncesItAgain) {
    monitors::MxMonitor mx(rt, clock, 'D');
    mx.TakeRecord("00,07,05,034,031,00,05,000,02,262,000,000,059", fakes::At(mx, 10, 0, 30));
    // The first record has 00 in field 6, which leaves the model open, so the first config carries
    // the joint name MX/FLEXmax.
    pub->Start();
    client->Accept();
    const std::string config = "homeassistant/sensor/solar_D_charger_amps/config";
    // Gathers the model from the configs published so far on one topic, so the length of the list
    // is also the number of announcements.
    const auto models = [&] {
        std::vector<std::string> out;
        for (const std::string& p : Payloads(*client, config))
            out.push_back(json::parse(p)["device"]["model"]);
        return out;
    };
    pub->PublishDevice(mx);
    pub->PublishDevice(mx);
    EXPECT_EQ(models(), Seq{"MX/FLEXmax"});
    // Four tenths in field 6: a FLEXmax.
    mx.TakeRecord("00,07,05,034,031,04,05,000,02,262,000,000,064", fakes::At(mx, 10, 0, 31));
    // A changed model brings one new announcement, with the first publish after the record. The
    // second publish finds the same model and sends its state alone.
    pub->PublishDevice(mx);
    pub->PublishDevice(mx);
    EXPECT_EQ(models(), (Seq{"MX/FLEXmax", "FLEXmax"}));
    EXPECT_EQ(json::parse(Payloads(*client, config).back())["device"]["name"],
              "Kestrano solar FLEXmax D");
}

// A device is available while its records come: unavailable after a
// minute without one or at the silence alert, available again with its next
// record, whose state comes before the "online".
TEST_F(PublisherTest, AvailabilityFollowsTheDevicesRecords) {
    monitors::MxMonitor mx(rt, clock, 'A');
    mx.TakeRecord(kMxBody, fakes::At(mx, 10, 0, 30));
    monitors::FxMonitor fx(rt, clock, '0');
    fx.TakeRecord(kFxBody, fakes::At(fx, 10, 0, 30));
    pub->Start();
    client->Accept();
    // The times are plain milliseconds chosen by the test, independent of the fixture's clock.
    // RecordSeen notes when a device last spoke, and CheckStale measures against the time it is
    // handed.
    pub->RecordSeen(mx, 1000);
    pub->RecordSeen(fx, 1000);
    pub->PublishDevice(mx);
    pub->PublishDevice(fx);
    EXPECT_EQ(Payloads(*client, "solar/A/availability"), Seq{"online"});

    // Thirty seconds later than A's record, so the FX stays available for that much longer than A.
    pub->RecordSeen(fx, 31000);
    // One millisecond short of the limit still counts as available; reaching the limit exactly
    // does not.
    pub->CheckStale(1000 + MqttPublisher::kStaleMs - 1);
    EXPECT_TRUE(pub->Available('A'));
    pub->CheckStale(1000 + MqttPublisher::kStaleMs);
    EXPECT_FALSE(pub->Available('A'));
    EXPECT_TRUE(pub->Available('0')); // its record was later
    EXPECT_EQ(Payloads(*client, "solar/A/availability"), (Seq{"online", "offline"}));
    // A is offline already and gets no second message, while the FX passes its limit now and gets
    // its first.
    pub->CheckStale(1000 + 2 * MqttPublisher::kStaleMs);
    EXPECT_EQ(Payloads(*client, "solar/A/availability"), (Seq{"online", "offline"}));
    EXPECT_EQ(Payloads(*client, "solar/0/availability"), (Seq{"online", "offline"}));

    // Counting from here shows that the return makes exactly two messages. With the state ahead,
    // nobody who acts on the online still finds the values from before the gap.
    const std::size_t before = client->published.size();
    pub->RecordSeen(mx, 200000);
    EXPECT_TRUE(pub->Available('A'));
    ASSERT_EQ(client->published.size(), before + 2);
    EXPECT_EQ(client->published[before].topic, "solar/A/state");
    EXPECT_EQ(client->published[before + 1].topic, "solar/A/availability");
    EXPECT_EQ(client->published[before + 1].payload, "online");
    pub->RecordSeen(mx, 201000); // already available: nothing more
    EXPECT_EQ(client->published.size(), before + 2);

    // The silence alert takes every device, however recent its record.
    pub->RecordSeen(fx, 201000);
    pub->MarkAllStale();
    EXPECT_EQ(Payloads(*client, "solar/A/availability").back(), "offline");
    EXPECT_EQ(Payloads(*client, "solar/0/availability").back(), "offline");

    // A reconnect says what holds, not "online" for all.
    client->Fail(platform::MqttFailure::Lost);
    timer->Fire();
    client->Accept();
    EXPECT_EQ(Payloads(*client, "solar/A/availability").back(), "offline");
    // A record lifts the mark for its own device alone: A returns, while the FX stays offline
    // until it speaks again.
    pub->RecordSeen(mx, 202000);
    EXPECT_EQ(Payloads(*client, "solar/A/availability").back(), "online");
    EXPECT_EQ(Payloads(*client, "solar/0/availability").back(), "offline");
}

// An MX whose readings the test sets.
struct ScriptedMx : monitors::MxMonitor {
    using monitors::MxMonitor::MxMonitor;
    monitors::MxReadings values;
    // Calls the real monitor first and then puts the test's numbers in place of the MX part. The
    // pointer leads into this object, so the readings must not outlive it.
    monitors::DeviceReadings Readings() const override {
        monitors::DeviceReadings r = monitors::MxMonitor::Readings();
        r.mx = &values;
        return r;
    }
};

// Within a day a published energy of the day's sums never falls; the
// next day's first value is a drop, which Home Assistant takes for a new
// cycle. The controller's own count resets when the MX wakes: passed on.
TEST_F(PublisherTest, DayEnergiesNeverFallWithinADay) {
    ScriptedMx mx(rt, clock, 'A');
    mx.values.pvVolts = 44.0; // a record came
    pub->Start();
    client->Accept();
    // In the second step the charger falls from 2.0 to 1.5 on the 19th and 2.0 is held. In the
    // fourth the day turns and 0.1 goes out as it is. In the fifth 0.0 is held at 0.1, while the
    // controller's fall from 16.2 to 0.2 on the same day goes through.
    const struct {
        int day;
        double charger;
        double controller;
        double publishedCharger;
        double publishedController;
    } steps[] = {
        {19, 2.0, 16.1, 2.0, 16.1}, {19, 1.5, 16.1, 2.0, 16.1}, {19, 2.5, 16.2, 2.5, 16.2},
        {20, 0.1, 16.2, 0.1, 16.2}, {20, 0.0, 0.2, 0.1, 0.2},   {20, 0.3, 0.4, 0.3, 0.4},
    };
    for (const auto& st : steps) {
        SCOPED_TRACE(std::to_string(st.day) + " " + std::to_string(st.charger));
        // The day turns on the monitor while the fixture's clock stands still, so the publisher
        // has to take the day from the monitor it is given.
        mx.SetDay(mx.Year(), mx.Month(), st.day);
        mx.values.chargerKwh = st.charger;
        mx.values.controllerKwh = st.controller;
        pub->PublishDevice(mx);
        const json j = json::parse(Payloads(*client, "solar/A/state").back());
        EXPECT_DOUBLE_EQ(j["charger_kwh"].get<double>(), st.publishedCharger);
        EXPECT_DOUBLE_EQ(j["controller_kwh"].get<double>(), st.publishedController);
    }
}

// A changed prefix takes away, before anything new, what the old one left
// retained: its configs, and its state topics when the topic prefix moved.
TEST_F(PublisherTest, ChangedPrefixesWithdrawTheOldConfigs) {
    // The new publisher uses solar and homeassistant throughout. In the first case the topic
    // prefix has moved, so configs and state topics go. In the second it is the discovery prefix
    // alone, so the state topics stay, being still in use. In the third nothing has changed, and
    // in the last nothing was announced before.
    const struct {
        MqttAnnounced old;
        std::vector<std::string> cleared;
        std::vector<std::string> kept;
    } cases[] = {
        {{"kestrano", "homeassistant", "A0b"},
         {"homeassistant/sensor/kestrano_A_charger_kwh/config",
          "homeassistant/sensor/kestrano_0_line_kwh/config",
          "homeassistant/sensor/kestrano_dc2_soc/config",
          "homeassistant/binary_sensor/kestrano_dc2_charge_parameters_met/config",
          "kestrano/dc2/availability", "homeassistant/binary_sensor/kestrano_alarms_no_ac/config",
          "kestrano/A/state", "kestrano/0/availability", "kestrano/alarms", "kestrano/status"},
         {}},
        {{"solar", "ha-old", "A"},
         {"ha-old/sensor/solar_A_charger_kwh/config", "ha-old/sensor/solar_alarms_pv_volts/config"},
         {"solar/A/state", "solar/status"}},
        {{"solar", "homeassistant", "A"}, {}, {"homeassistant/sensor/solar_A_charger_kwh/config"}},
        {{"", "", ""}, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.old.topicPrefix + " " + c.old.discoveryPrefix);
        auto fc = std::make_unique<fakes::FakeMqttClient>();
        fakes::FakeMqttClient* fake = fc.get();
        MqttSettings s;
        s.topicPrefix = "solar";
        // Built without a clock, an argument that can be left out, and with the old prefixes and
        // addresses as what is still retained at the broker.
        MqttPublisher p(std::move(fc), std::make_unique<fakes::FakeTimer>(), s, c.old);
        std::vector<MqttAnnounced> told;
        p.onAnnounced = [&](const MqttAnnounced& a) { told.push_back(a); };
        p.Start();
        fake->Accept();
        std::set<std::string> emptied;
        // The index of the first new status, or 0 as long as none has come. The clearing messages
        // must come ahead of it.
        std::size_t online = 0;
        for (std::size_t i = 0; i < fake->published.size(); ++i) {
            const auto& m = fake->published[i];
            // In MQTT an empty retained payload removes the message that the broker keeps for the
            // topic. Without the retain flag the old message would stay, hence the check below.
            if (m.payload.empty()) {
                EXPECT_TRUE(m.retain) << m.topic;
                EXPECT_EQ(online, 0u) << m.topic << " after the new status";
                emptied.insert(m.topic);
            } else if (m.topic == "solar/status" && online == 0)
                online = i;
        }
        for (const std::string& t : c.cleared)
            EXPECT_TRUE(emptied.count(t)) << t;
        for (const std::string& t : c.kept)
            EXPECT_FALSE(emptied.count(t)) << t;
        // An empty list demands that nothing at all was emptied; the loop over the list above
        // would pass without looking at anything.
        if (c.cleared.empty()) {
            EXPECT_TRUE(emptied.empty());
        }
        // Now the old is gone: the new prefixes are what is kept.
        monitors::MxMonitor mx(rt, clock, 'B');
        p.PublishDevice(mx);
        ASSERT_FALSE(told.empty());
        // With both prefixes unchanged the old address stays valid and B joins A. After a change
        // the old ones have been cleared, so B stands alone. This is the value that a later
        // publisher can be given as its old state.
        EXPECT_EQ(told.back(), (MqttAnnounced{"solar", "homeassistant",
                                              c.old.topicPrefix == "solar" &&
                                                      c.old.discoveryPrefix == "homeassistant"
                                                  ? "AB"
                                                  : "B"}));
        EXPECT_EQ(p.Announced(), told.back());
    }
}

} // namespace
} // namespace kestrano::mqtt

namespace kestrano::mqtt {
namespace {

// The main window makes a client only when publishing is enabled, publishes
// a device at its StarGate second, and starts anew when the options change
// the broker.
TEST_F(Windows, MainWindowPublishesAtTheDevicesSecond) {
    // The controller goes by the platform's clock, so the times below are set there; the fixture's
    // own clock plays no part in this test.
    fakes::FakePlatform platform;
    platform.clockValue.Set({2004, 3, 19, 10, 0, 0, 0});
    // The stream is a temporary and closes at the end of the statement, so the file is complete
    // before a controller reads it. Neither prefix nor port is written, which leaves kestrano and
    // 1883, as seen in the checks below.
    const auto settings = [&](const char* enabled) {
        std::ofstream(rt.SettingsPath(), std::ios::binary)
            << "[General]\r\nSingleLine=0\r\nFile=0\r\nStream=0\r\n[Mqtt]\r\nEnabled=" << enabled
            << "\r\nhost=127.0.0.1\r\n";
    };
    // What a replaced client did before it went, told after it is gone.
    std::vector<std::string> ended;
    struct EndingClient : fakes::FakeMqttClient {
        std::vector<std::string>* ended = nullptr;
        void Disconnect() override {
            // The last payload is read before the call is passed on. An offline here shows that
            // the farewell went out ahead of the disconnect.
            const std::string last = published.empty() ? "" : published.back().payload;
            fakes::FakeMqttClient::Disconnect();
            ended->push_back(text::IntText(connects.at(0).port) + " " + last);
        }
    };
    // These pointers own nothing. Once the controller has replaced a client its entry dangles, so
    // after the restart the test goes to the newest one.
    std::vector<fakes::FakeMqttClient*> clients;
    const auto maker = [&] {
        auto c = std::make_unique<EndingClient>();
        c->ended = &ended;
        clients.push_back(c.get());
        return std::unique_ptr<platform::MqttClient>(std::move(c));
    };

    settings("0");
    {
        // Given a block of its own, so that this controller is gone before the next one is built
        // on the same platform and directory.
        main::MainController off(platform, rt.appDir, nullptr);
        off.makeMqttClient = maker;
        off.FormCreate();
        EXPECT_EQ(off.Mqtt(), nullptr);
        EXPECT_TRUE(clients.empty());
        off.ShutDown();
    }

    settings("1");
    main::MainController on(platform, rt.appDir, nullptr);
    on.makeMqttClient = maker;
    on.FormCreate();
    ASSERT_EQ(clients.size(), 1u);
    clients[0]->Accept();
    EXPECT_EQ(on.statusLine.text, "MQTT connected to 127.0.0.1:1883");
    const auto states = [&](const std::string& topic) {
        int n = 0;
        for (const auto& p : clients.back()->published)
            n += p.topic == topic;
        return n;
    };
    // 'B' is the second MX: its moment is second 31.
    for (int s : {30, 31, 32}) {
        platform.clockValue.SetTime(10, 0, s);
        on.DispatchRecord(fakes::MxRecord({.address = 'B'}));
    }
    EXPECT_EQ(states("kestrano/B/state"), 1);

    on.rt.settings.mqttPort = 1884; // as the options dialog would take it back
    // Starting again ends the old publisher first: its client says offline and disconnects, which
    // leaves the one entry for port 1883. The new client is then made with the changed port, which
    // was set in memory and not in the file.
    on.StartMqtt();
    ASSERT_EQ(clients.size(), 2u);
    EXPECT_EQ(ended, std::vector<std::string>{"1883 offline"});
    EXPECT_EQ(clients[1]->connects.at(0).port, 1884);
    on.ShutDown();
    // The second client was never accepted, so it had published nothing: its entry is the port and
    // a blank with no payload behind it.
    EXPECT_EQ(ended, (std::vector<std::string>{"1883 offline", "1884 "}));
}

// The alarms are the system's: once a minute, at its first publishing
// second, however many devices publish in it. Each charge controller's own
// smoothed PV voltage goes with its state, whichever spoke last.
TEST_F(Windows, AlarmsOnceAMinuteAndPvVoltsPerController) {
    fakes::FakePlatform platform;
    platform.clockValue.Set({2004, 3, 19, 10, 0, 0, 0});
    std::ofstream(rt.SettingsPath(), std::ios::binary)
        << "[General]\r\nSingleLine=0\r\nFile=0\r\nStream=0\r\n[Mqtt]\r\nEnabled=1\r\n"
           "host=127.0.0.1\r\n";
    // The maker runs inside FormCreate, so this stays null until then and is asserted before its
    // first use.
    fakes::FakeMqttClient* client = nullptr;
    main::MainController main(platform, rt.appDir, nullptr);
    main.makeMqttClient = [&client] {
        auto c = std::make_unique<fakes::FakeMqttClient>();
        client = c.get();
        return std::unique_ptr<platform::MqttClient>(std::move(c));
    };
    main.FormCreate();
    ASSERT_NE(client, nullptr);
    client->Accept();
    // 'A' at 28 V publishes at second 30, 'B' at 46 V at 31, two minutes.
    const std::string a = "A,00,08,06,028,031,00,05,000,02,262,000,000,";
    // Both texts end in a comma, behind which the checksum of the text so far is added when they
    // are sent. The panel volts are the fourth field after the address, 028 and 046.
    const std::string b = "B,00,08,06,046,031,00,05,000,02,262,000,000,";
    // Six seconds in each of two minutes take in both publishing moments, 30 and 31. If the alarms
    // went out with every device, there would be four of them instead of two.
    for (int minute : {0, 1})
        for (int s = 28; s <= 33; ++s) {
            platform.clockValue.SetTime(10, minute, s);
            main.DispatchRecord(a + acquisition::RecordSource::Checksum(a));
            main.DispatchRecord(b + acquisition::RecordSource::Checksum(b));
        }
    EXPECT_EQ(Payloads(*client, "kestrano/A/state").size(), 2u);
    EXPECT_EQ(Payloads(*client, "kestrano/B/state").size(), 2u);
    const std::vector<std::string> alarms = Payloads(*client, "kestrano/alarms");
    ASSERT_EQ(alarms.size(), 2u);
    // The level as the StarGate takes it at second 30, just after A's record.
    EXPECT_EQ(json::parse(alarms.back())["pv_volts"], 28);
    // B is dispatched last, so the value common to the system ends at 46. A's state still says 28,
    // which shows that it comes from A's own monitor and not from this field.
    EXPECT_EQ(main.rt.smoothedPvVolts, 46);
    EXPECT_EQ(json::parse(Payloads(*client, "kestrano/A/state").back())["pv_volts_smoothed"], 28.0);
    EXPECT_EQ(json::parse(Payloads(*client, "kestrano/B/state").back())["pv_volts_smoothed"], 46.0);
    main.ShutDown();
}

} // namespace
} // namespace kestrano::mqtt

namespace kestrano::mqtt {
namespace {

// The silence alert marks the devices unavailable at once; a packet brings
// its device back.
TEST_F(Windows, SilenceAlertMarksTheDevicesUnavailable) {
    fakes::FakePlatform platform;
    platform.clockValue.Set({2004, 3, 19, 10, 0, 1, 0});
    // Stream is on here, unlike in the tests above, and records come in through a serial line of
    // the platform instead of DispatchRecord.
    std::ofstream(rt.SettingsPath(), std::ios::binary)
        << "[General]\r\nSingleLine=0\r\nFile=0\r\nStream=1\r\n[Mqtt]\r\nEnabled=1\r\n"
           "host=127.0.0.1\r\n";
    fakes::FakeMqttClient* client = nullptr;
    main::MainController main(platform, rt.appDir, nullptr);
    main.makeMqttClient = [&client] {
        auto c = std::make_unique<fakes::FakeMqttClient>();
        client = c.get();
        return std::unique_ptr<platform::MqttClient>(std::move(c));
    };
    main.FormCreate();
    ASSERT_NE(client, nullptr);
    client->Accept();
    auto* port = platform.serialLines.at(0);
    // The silence check hangs on a one-second timer, found here by its interval. A publisher's
    // first retry wait has the same length, but its timer is off while the client is connected.
    const auto checkSilence = [&] {
        for (fakes::FakeTimer* t : platform.timers)
            if (t->Enabled() && t->Interval() == 1000)
                t->Fire();
    };
    // kMxBody has no address, so it is put back here, with a line end, to make a complete line for
    // the port.
    port->Deliver("A," + kMxBody + "\n");
    platform.clockValue.SetTime(10, 0, 30);
    port->Deliver("A," + kMxBody + "\n"); // its publishing second: announced
    EXPECT_EQ(Payloads(*client, "kestrano/A/availability"), Seq{"online"});
    // In front of "::" the language looks up namespaces and types alone, so main is the namespace
    // here even though a variable of that name is in scope.
    platform.clockValue.Advance(main::MainController::kSilenceMs);
    checkSilence();
    EXPECT_EQ(main.statusLine.text.rfind("No data from the MATE since", 0), 0u);
    EXPECT_EQ(Payloads(*client, "kestrano/A/availability"), (Seq{"online", "offline"}));
    EXPECT_EQ(Payloads(*client, "kestrano/status").back(), "online"); // the broker is fine
    port->Deliver("A," + kMxBody + "\n");
    EXPECT_EQ(Payloads(*client, "kestrano/A/availability"), (Seq{"online", "offline", "online"}));
    main.ShutDown();
}

} // namespace
} // namespace kestrano::mqtt
