/*
 * Turns device readings into JSON states and Home Assistant discovery configs, and keeps them
 * published on an MQTT broker. A table per device kind ties the keys of its state to the configs,
 * so state function and table have to agree on them. Start connects; OnConnected withdraws what
 * old prefixes left, then announces the alarms and the known devices, and later records go out
 * through PublishDevice and RecordSeen. A lost or refused connection arms a one-shot timer with a
 * growing wait. The publisher remembers the devices seen, those announced on this connection, and
 * the announcement handed to the owner through onAnnounced.
 */
#include "mqtt/MqttPublisher.h"

#include "acquisition/CodeTables.h"
#include "monitors/DeviceMonitor.h"
#include "text/Text.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <nlohmann/json.hpp>
#include <optional>

namespace kestrano {

namespace {

using nlohmann::json;

// At least once: a message may arrive twice, which does no harm because each payload is a complete
// value and not a change to one.
constexpr int kQos = 1;

// Energies to the watt-hour: finer than the window's tenth, so that the
// energy dashboard's hourly bars do not come in 100 Wh steps.
double Kwh(double kwh) {
    // 1.23456 kWh becomes 1234.56, rounds to 1235 and goes out as 1.235.
    return std::round(kwh * 1000.0) / 1000.0;
}

// A number as the window's grid shows it; null where it shows none (nothing
// yet, or a text that is no number).
json Shown(const std::optional<double>& v) {
    // JSON has no way to write NaN or infinity, so such a value goes out as null too.
    if (!v || !std::isfinite(*v))
        return nullptr;
    return AsShown(*v);
}

// The FX voltages are shown as received: their values as they are.
json Number(const std::optional<double>& v) {
    if (!v || !std::isfinite(*v))
        return nullptr;
    return *v;
}

// A whole-number cell, published as the grid's other numbers are.
json Whole(const std::optional<int>& v) {
    if (!v)
        return nullptr;
    // As a double, 57 is written 57.0 in the JSON; as an int it would be written 57.
    return static_cast<double>(*v);
}

// The line and watts cells of the FX show tens.
json Tens(const std::optional<double>& v) {
    if (!v)
        return nullptr;
    // 1234 W goes out as 1230. RoundTen works on the plain number, so the unset case has to be
    // handled before it.
    return Shown(RoundTen(*v));
}

// A status value as the label shows it without its caption; no error at
// all (an empty value) reads "none", a label never set null.
json Text(const std::optional<std::string>& v) {
    if (!v)
        return nullptr;
    if (v->empty())
        return "none";
    return *v;
}

// The keys here are those the templates built from kFxValues look up; renaming one on one side
// only leaves its sensor without a value. Instant readings are null until a record brings them,
// while energies and maxima are plain numbers from the start.
json FxState(const FxReadings& r) {
    json j;
    j["line_volts"] = Number(r.acInVolts);
    j["line_amps"] = Tens(r.lineAmps);
    j["line_watts"] = Tens(r.lineWatts);
    // Bought less sold: 3.0 kWh in and 1.2 kWh out add 1.8 here, and 3.0 and 1.2 to the two keys
    // below.
    j["line_kwh"] = Kwh(r.lineKwh);
    j["buy_kwh"] = Kwh(r.buyKwh);
    j["sell_kwh"] = Kwh(r.sellKwh);
    j["line_amps_max"] = r.lineAmpsMax;
    j["charger_volts"] = nullptr; // the FX shows none
    j["charger_amps"] = Shown(r.chargerAmps);
    j["charger_watts"] = Tens(r.chargerWatts);
    j["charger_kwh"] = Kwh(r.chargerKwh);
    j["charger_amps_max"] = r.chargerAmpsMax;
    j["inverter_volts"] = Number(r.acOutVolts);
    j["inverter_amps"] = Shown(r.inverterAmps);
    j["inverter_watts"] = Tens(r.inverterWatts);
    j["inverter_kwh"] = Kwh(r.inverterKwh);
    j["inverter_amps_max"] = r.inverterAmpsMax;
    j["operating_mode"] = Text(r.operatingMode);
    j["error_mode"] = Text(r.errorMode);
    j["ac_mode"] = Text(r.acMode);
    j["misc_info"] = Text(r.miscInfo);
    j["warn_mode"] = Text(r.warnMode);
    return j;
}

json MxState(const MxReadings& r) {
    json j;
    j["battery_volts"] = Shown(r.batteryVolts);
    j["charger_amps"] = Shown(r.chargerAmps);
    // The watts cells start as 0.0; the charger's shows whole watts.
    j["charger_watts"] = r.chargerWatts ? static_cast<double>(RoundToInt(*r.chargerWatts)) : 0.0;
    j["panel_volts"] = Shown(r.pvVolts);
    j["panel_amps"] = Whole(r.pvAmps);
    j["panel_watts"] = r.pvWatts ? static_cast<double>(*r.pvWatts) : 0.0;
    j["charger_kwh"] = Kwh(r.chargerKwh);
    // The controller's own count, passed on as received; only the sum made in this program goes
    // through Kwh.
    j["controller_kwh"] = r.controllerKwh;
    // The day's low starts above any battery: until a record came, none.
    j["battery_volts_low"] = r.batteryLow < 999.0 ? json(r.batteryLow) : json(nullptr);
    j["battery_volts_high"] = r.batteryHigh;
    j["charger_amps_max"] = r.chargerAmpsMax;
    j["panel_amps_max"] = r.pvAmpsMax;
    j["panel_volts_max"] = r.pvVoltsMax;
    j["aux_output_mode"] = Text(r.auxMode);
    j["error_mode"] = Text(r.errorMode);
    j["charger_mode"] = Text(r.chargerMode);
    j["daily_ah"] = Whole(r.dailyAh);
    return j;
}

// --- FLEXnet DC battery monitor ---------------------------------------------

json DcState(const DcReadings& r) {
    // The letter at index i names element i of the shunt arrays, and the keys built from it have
    // to match the "shunt_" rows of kDcValues.
    static constexpr const char* kShunts[3] = {"a", "b", "c"};
    json j;
    j["battery_volts"] = Shown(r.batteryVolts);
    j["soc"] = Whole(r.soc);
    j["temperature"] = Whole(r.tempC);
    j["net_amps"] = Shown(r.netAmps);
    j["net_watts"] =
        r.netWatts ? json(static_cast<double>(RoundToInt(*r.netWatts))) : json(nullptr);
    for (std::size_t i = 0; i < 3; ++i) {
        const std::string s = kShunts[i];
        // A disabled shunt loses only its amps; its accumulated amp-hours and energy are still
        // published.
        j["shunt_" + s + "_amps"] = r.shuntEnabled[i] ? Shown(r.shuntAmps[i]) : json(nullptr);
        j["shunt_" + s + "_ah"] = Shown(r.accumulatedAh[i]);
        j["shunt_" + s + "_kwh"] = Shown(r.accumulatedKwh[i]);
    }
    j["days_since_full"] = Shown(r.daysSinceFull);
    j["min_soc_today"] = Shown(r.todayMinSoc);
    j["net_in_ah"] = Shown(r.netInAh);
    j["net_out_ah"] = Shown(r.netOutAh);
    j["net_in_kwh"] = Shown(r.netInKwh);
    j["net_out_kwh"] = Shown(r.netOutKwh);
    // Summed here from the net current: what the energy dashboard's battery
    // takes, for every MATE firmware.
    j["charge_kwh"] = Kwh(r.chargeKwh);
    j["discharge_kwh"] = Kwh(r.dischargeKwh);
    // Only bit 0 of the status flags is tested: flags of 5 give true, 4 give false, and flags not
    // yet received give null.
    j["charge_parameters_met"] = r.statusFlags ? json((*r.statusFlags & 1) != 0) : json(nullptr);
    j["relay"] = Text(DcRelayText(r));
    return j;
}

// What Home Assistant needs to know of one published value.
enum class Sensor {
    Voltage,
    Current,
    Power,
    DayEnergy,   // summed here over the calendar day: 0 at midnight, never down before
    CycleEnergy, // a device's own count, reset when the device says
    NetEnergy,   // may fall within the day (sold energy counts against bought)
    Battery,     // state of charge, %
    Temperature,
    CycleCharge, // amp-hours of a device's own day count
    NetCharge,   // amp-hours in less out since the device's reset: may fall
    Duration,    // days
    Text,
};

// One row of a kind's table. The key picks the value out of the state JSON and is also part of the
// config topic and unique id, so changing it makes a new entity in Home Assistant; the name is
// only what is displayed.
struct Value {
    const char* key;
    const char* name;
    Sensor sensor;
};

struct SensorClass {
    const char* unit;        // null: a text
    const char* deviceClass; // null: none
    const char* stateClass;  // null: none
};

// "total_increasing" makes Home Assistant take a drop as the start of a new meter cycle, so it
// suits only counts that fall at a reset; values that may fall otherwise use "total". DayEnergy
// and CycleEnergy get the same config, and differ in that SendState holds back drops of the first.
// With no default label, a compiler can warn about an enumerator left out.
SensorClass ClassOf(Sensor s) {
    switch (s) {
    case Sensor::Voltage:
        return {"V", "voltage", "measurement"};
    case Sensor::Current:
        return {"A", "current", "measurement"};
    case Sensor::Power:
        return {"W", "power", "measurement"};
    case Sensor::DayEnergy:
    case Sensor::CycleEnergy:
        return {"kWh", "energy", "total_increasing"};
    case Sensor::NetEnergy:
        return {"kWh", "energy", "total"};
    case Sensor::Battery:
        return {"%", "battery", "measurement"};
    case Sensor::Temperature:
        return {"°C", "temperature", "measurement"};
    // Home Assistant has no device class for amp-hours.
    case Sensor::CycleCharge:
        return {"Ah", nullptr, "total_increasing"};
    case Sensor::NetCharge:
        return {"Ah", nullptr, "total"};
    case Sensor::Duration:
        return {"d", "duration", "measurement"};
    case Sensor::Text:
        break;
    }
    return {nullptr, nullptr, nullptr};
}

// "charger_volts" has no row, as its state is a constant null: it is in the JSON but gets no
// sensor. "line_kwh" is a NetEnergy because selling lowers it.
constexpr Value kFxValues[] = {
    {"line_volts", "Line volts", Sensor::Voltage},
    {"line_amps", "Line amps", Sensor::Current},
    {"line_watts", "Line watts", Sensor::Power},
    {"line_kwh", "Grid net today", Sensor::NetEnergy},
    {"buy_kwh", "Grid import today", Sensor::DayEnergy},
    {"sell_kwh", "Grid export today", Sensor::DayEnergy},
    {"line_amps_max", "Line amps max today", Sensor::Current},
    {"charger_amps", "Charger amps", Sensor::Current},
    {"charger_watts", "Charger watts", Sensor::Power},
    {"charger_kwh", "AC charging today", Sensor::DayEnergy},
    {"charger_amps_max", "Charger amps max today", Sensor::Current},
    {"inverter_volts", "Inverter volts", Sensor::Voltage},
    {"inverter_amps", "Inverter amps", Sensor::Current},
    {"inverter_watts", "Inverter watts", Sensor::Power},
    {"inverter_kwh", "Inverter output today", Sensor::DayEnergy},
    {"inverter_amps_max", "Inverter amps max today", Sensor::Current},
    {"operating_mode", "Operating mode", Sensor::Text},
    {"error_mode", "Error mode", Sensor::Text},
    {"ac_mode", "AC mode", Sensor::Text},
    {"misc_info", "Misc info", Sensor::Text},
    {"warn_mode", "Warn mode", Sensor::Text},
};

// Two solar energies side by side: "charger_kwh" is summed here from the charger's watts,
// "controller_kwh" is the count the controller sends. Their sensor kinds differ, so only the first
// is held against drops.
constexpr Value kMxValues[] = {
    {"battery_volts", "Battery volts", Sensor::Voltage},
    {"charger_amps", "Charger amps", Sensor::Current},
    {"charger_watts", "Charger watts", Sensor::Power},
    {"panel_volts", "Panel volts", Sensor::Voltage},
    {"panel_amps", "Panel amps", Sensor::Current},
    {"panel_watts", "Panel watts", Sensor::Power},
    {"charger_kwh", "Solar production today", Sensor::DayEnergy},
    {"controller_kwh", "Solar production today (controller)", Sensor::CycleEnergy},
    {"battery_volts_low", "Battery volts low today", Sensor::Voltage},
    {"battery_volts_high", "Battery volts high today", Sensor::Voltage},
    {"charger_amps_max", "Charger amps max today", Sensor::Current},
    {"panel_amps_max", "Panel amps max today", Sensor::Current},
    {"panel_volts_max", "Panel volts max today", Sensor::Voltage},
    {"aux_output_mode", "Aux output mode", Sensor::Text},
    {"error_mode", "Error mode", Sensor::Text},
    {"charger_mode", "Charger mode", Sensor::Text},
    {"daily_ah", "Charger Ah today", Sensor::CycleCharge},
};

// The state's one boolean, "charge_parameters_met", is left to kDcFlags, because Home Assistant
// takes it as another component with another template.
constexpr Value kDcValues[] = {
    {"battery_volts", "Battery volts", Sensor::Voltage},
    {"soc", "State of charge", Sensor::Battery},
    {"temperature", "Battery temperature", Sensor::Temperature},
    {"net_amps", "Battery current", Sensor::Current},
    {"net_watts", "Battery power", Sensor::Power},
    {"shunt_a_amps", "Shunt A amps", Sensor::Current},
    {"shunt_b_amps", "Shunt B amps", Sensor::Current},
    {"shunt_c_amps", "Shunt C amps", Sensor::Current},
    {"shunt_a_kwh", "Shunt A net energy", Sensor::NetEnergy},
    {"shunt_b_kwh", "Shunt B net energy", Sensor::NetEnergy},
    {"shunt_c_kwh", "Shunt C net energy", Sensor::NetEnergy},
    {"shunt_a_ah", "Shunt A net Ah", Sensor::NetCharge},
    {"shunt_b_ah", "Shunt B net Ah", Sensor::NetCharge},
    {"shunt_c_ah", "Shunt C net Ah", Sensor::NetCharge},
    {"days_since_full", "Days since full", Sensor::Duration},
    {"min_soc_today", "Min state of charge today", Sensor::Battery},
    {"net_in_ah", "Battery Ah in today", Sensor::CycleCharge},
    {"net_out_ah", "Battery Ah out today", Sensor::CycleCharge},
    {"net_in_kwh", "Battery charge today (monitor)", Sensor::CycleEnergy},
    {"net_out_kwh", "Battery discharge today (monitor)", Sensor::CycleEnergy},
    {"charge_kwh", "Battery charge today", Sensor::DayEnergy},
    {"discharge_kwh", "Battery discharge today", Sensor::DayEnergy},
    {"relay", "Relay", Sensor::Text},
};

// A boolean of a device's state, taken by Home Assistant as a binary sensor.
struct Flag {
    const char* key;
    const char* name;
    const char* deviceClass; // null: none
};

constexpr Flag kDcFlags[] = {
    {"charge_parameters_met", "Charge parameters met", nullptr},
};

// One row per device kind: a new kind is its state function and value table.
struct Kind {
    DeviceKind kind;
    const char* model;
    // A plain function pointer: the lambdas in kKinds convert to it only as long as they capture
    // nothing.
    json (*state)(const DeviceReadings&);
    const Value* begin;
    const Value* end;
    // Two nulls form an empty range, so the flag loop in DeviceDiscovery does not run for a kind
    // without booleans.
    const Flag* flagsBegin = nullptr;
    const Flag* flagsEnd = nullptr;
};

// Each state function tests the pointer of its own kind and gives an empty object when that is
// null. The model text is also part of the device's displayed name.
const Kind kKinds[] = {
    {DeviceKind::FX, "FX2000",
     [](const DeviceReadings& r) { return r.fx ? FxState(*r.fx) : json::object(); },
     std::begin(kFxValues), std::end(kFxValues)},
    {DeviceKind::MX, "MX60",
     [](const DeviceReadings& r) { return r.mx ? MxState(*r.mx) : json::object(); },
     std::begin(kMxValues), std::end(kMxValues)},
    {DeviceKind::DC, "FLEXnet DC",
     [](const DeviceReadings& r) { return r.dc ? DcState(*r.dc) : json::object(); },
     std::begin(kDcValues), std::end(kDcValues), std::begin(kDcFlags), std::end(kDcFlags)},
};

// Null for a kind without a row: nothing is published for it.
const Kind* KindRow(DeviceKind k) {
    for (const Kind& row : kKinds)
        if (row.kind == k)
            return &row;
    return nullptr;
}

json StateOf(const DeviceReadings& r, const Kind* k) {
    return k ? k->state(r) : json::object();
}

json StateOf(const DeviceMonitor& w) {
    // The readings point into the window's own values, so they are to be used while the window
    // lives and not kept.
    const DeviceReadings r = w.Readings();
    return StateOf(r, KindRow(r.kind));
}

constexpr Flag kFlags[] = {
    {"low_battery", "Low battery", "battery"},
    {"high_battery", "High battery", "problem"},
    {"no_ac", "No AC", "problem"},
};

// The prefix "cabin" gives "Kestrano cabin alarms", the prefix "kestrano" just "Kestrano alarms".
std::string DeviceName(const std::string& prefix, const char* what) {
    // The first instance keeps the names it always had.
    return prefix == "kestrano" ? std::string("Kestrano ") + what
                                : "Kestrano " + prefix + " " + what;
}

// Home Assistant groups entities whose configs carry the same identifier into one device. For the
// prefix "kestrano" and address 'B' that is "kestrano_B", so it has to be the same in all configs
// of the device.
json DeviceInfo(const std::string& prefix, char address, const Kind& kind) {
    return {{"identifiers", json::array({PrefixToken(prefix) + "_" + AddressToken(address)})},
            {"name", DeviceName(prefix, (std::string(kind.model) + " " + address).c_str())},
            {"manufacturer", "OutBack Power"},
            {"model", kind.model}};
}

// The alarms and the smoothed PV voltage come from the shared RunTime and not from one device's
// readings, so they form a device of their own.
json SystemInfo(const std::string& prefix) {
    return {{"identifiers", json::array({PrefixToken(prefix) + "_alarms"})},
            {"name", DeviceName(prefix, "alarms")},
            {"manufacturer", "OutBack Power"},
            {"model", "MATE"}};
}

// The two payloads have to be the very words that SendAvailability, OnConnected, Stop and the will
// publish.
json AvailabilityEntry(const std::string& topic) {
    return {
        {"topic", topic}, {"payload_available", "online"}, {"payload_not_available", "offline"}};
}

// The instance's status, and the device's own where there is one: both
// must say "online" for the values to count as current.
json Availability(const std::string& prefix, const std::string& deviceTopic) {
    json list = json::array({AvailabilityEntry(prefix + "/status")});
    if (!deviceTopic.empty())
        list.push_back(AvailabilityEntry(deviceTopic));
    // With mode "all", one "offline" on the instance's status topic makes its devices unavailable
    // together, without a message for each.
    return {{"availability", list}, {"availability_mode", "all"}};
}

// Prefix "kestrano", address ':' and "state" give "kestrano/10/state".
std::string DeviceTopic(const std::string& prefix, char address, const char* what) {
    return prefix + "/" + AddressToken(address) + "/" + what;
}

// The pattern Home Assistant subscribes to under its discovery prefix, such as
// "homeassistant/sensor/kestrano_B_panel_volts/config".
std::string ConfigTopic(const std::string& discovery, const char* component,
                        const std::string& objectId) {
    return discovery + "/" + component + "/" + objectId + "/config";
}

// Home Assistant's entity ids are lower case letters, digits and '_'.
std::string EntityId(const char* component, const std::string& objectId) {
    // "my-site_B_soc" becomes "sensor.my_site_b_soc". Other characters need no care here, as the
    // prefix part of the id has been through PrefixToken.
    std::string id = objectId;
    for (char& c : id)
        c = c == '-' ? '_' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return std::string(component) + "." + id;
}

// The keys every config has: name, ids, state topic and template, device.
json Config(const char* component, const std::string& id, const char* name,
            const std::string& stateTopic, const std::string& valueTemplate) {
    json c;
    c["name"] = name;
    // The id keeps its capitals and '-', unlike the entity id below. Home Assistant recognises an
    // entity by it, so it must stay the same from run to run.
    c["unique_id"] = id;
    c["default_entity_id"] = EntityId(component, id);
    c["state_topic"] = stateTopic;
    c["value_template"] = valueTemplate;
    return c;
}

std::string ValueId(const std::string& prefix, char address, const char* key) {
    return PrefixToken(prefix) + "_" + AddressToken(address) + "_" + key;
}

std::string AlarmId(const std::string& prefix, const char* key) {
    return PrefixToken(prefix) + "_alarms_" + key;
}

constexpr const char* kPvVoltsKey = "pv_volts";

// 7 March 2024 gives 20240307: one number that differs for any two dates.
int DayKey(const DeviceMonitor& w) {
    return w.year * 10000 + w.month * 100 + w.day;
}

} // namespace

MqttSettings MqttSettingsOf(const GeneralSettings& s) {
    // Filled by position, so this list has to follow the member order of MqttSettings.
    MqttSettings m{s.mqttEnabled,  s.mqttHost,        s.mqttPort, s.mqttUser,
                   s.mqttPassword, s.mqttTopicPrefix, s.mqttTls};
    m.discoveryPrefix = s.mqttDiscoveryPrefix;
    return m;
}

DeviceKind KindOf(const DeviceMonitor& w) {
    return w.Readings().kind;
}

std::string AddressToken(char address) {
    // ':' is the character after '9' in ASCII and so serves as address 10; as it stands it would
    // not do in an id.
    if (address == ':')
        return "10";
    // Object ids are lower case: 'b' would be an MX 'B''s.
    if (IsDcAddress(address))
        return "dc" + std::to_string(DeviceIndex(address));
    return std::string(1, address);
}

// Topics keep the prefix as set, ids cannot: "home/solar" becomes "home_solar". Different prefixes
// can thus give the same ids, which is why OnConnected clears old configs before it sends new
// ones.
std::string PrefixToken(const std::string& topicPrefix) {
    std::string t = topicPrefix;
    for (char& c : t)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-')
            c = '_';
    return t;
}

// The state as the window has it now. What SendState publishes can have higher day energies,
// because it holds their peaks.
std::string DeviceStateJson(const DeviceMonitor& w) {
    return StateOf(w).dump();
}

// The first three keys are those of kFlags and the last is kPvVoltsKey; AlarmsDiscovery builds its
// templates from the same names.
std::string AlarmsJson(const RunTime& rt) {
    const json j = {{"low_battery", rt.sgFlag1},
                    {"high_battery", rt.sgFlag2},
                    {"no_ac", rt.sgFlag3},
                    {kPvVoltsKey, rt.sgLevel}};
    return j.dump();
}

// One config message for each row of the kind's tables. The configs share the device's state
// topic, and each template picks its own key out of that JSON, so one state message updates all
// the sensors of the device.
std::vector<MqttMessage> DeviceDiscovery(const MqttSettings& s, char address, DeviceKind kind) {
    const Kind* row = KindRow(kind);
    if (!row)
        return {};
    const Kind& k = *row;
    const std::string& prefix = s.topicPrefix;
    const std::string stateTopic = DeviceTopic(prefix, address, "state");
    const json availability = Availability(prefix, DeviceTopic(prefix, address, "availability"));
    const json device = DeviceInfo(prefix, address, k);
    std::vector<MqttMessage> out;
    for (const Value* v = k.begin; v != k.end; ++v) {
        const std::string id = ValueId(prefix, address, v->key);
        json c = Config("sensor", id, v->name, stateTopic,
                        std::string("{{ value_json.") + v->key + " }}");
        // Merges "availability" and "availability_mode" in at the top level, beside the keys set
        // by Config.
        c.update(availability);
        const SensorClass cls = ClassOf(v->sensor);
        // A text gets none of the three keys: Home Assistant treats a sensor with a unit or state
        // class as numeric.
        if (cls.unit != nullptr)
            c["unit_of_measurement"] = cls.unit;
        if (cls.deviceClass != nullptr)
            c["device_class"] = cls.deviceClass;
        if (cls.stateClass != nullptr)
            c["state_class"] = cls.stateClass;
        c["device"] = device;
        out.push_back({ConfigTopic(s.discoveryPrefix, "sensor", id), c.dump()});
    }
    // The device's booleans, with the same ids, topics and availability.
    for (const Flag* f = k.flagsBegin; f != k.flagsEnd; ++f) {
        const std::string id = ValueId(prefix, address, f->key);
        // Binary sensors expect the words ON and OFF by default, not a JSON true. A null counts as
        // false in the template and so reads OFF.
        json c = Config("binary_sensor", id, f->name, stateTopic,
                        std::string("{{ 'ON' if value_json.") + f->key + " else 'OFF' }}");
        c.update(availability);
        if (f->deviceClass != nullptr)
            c["device_class"] = f->deviceClass;
        c["device"] = device;
        out.push_back({ConfigTopic(s.discoveryPrefix, "binary_sensor", id), c.dump()});
    }
    return out;
}

std::vector<MqttMessage> AlarmsDiscovery(const MqttSettings& s) {
    const std::string& prefix = s.topicPrefix;
    const std::string stateTopic = prefix + "/alarms";
    // The empty device topic leaves the instance's status as the only condition: alarms do not go
    // unavailable with a single device.
    const json availability = Availability(prefix, "");
    std::vector<MqttMessage> out;
    for (const Flag& f : kFlags) {
        const std::string id = AlarmId(prefix, f.key);
        json c = Config("binary_sensor", id, f.name, stateTopic,
                        std::string("{{ 'ON' if value_json.") + f.key + " else 'OFF' }}");
        c.update(availability);
        // Needs no null test, as each row of kFlags has a class; a row without one would need the
        // test made in DeviceDiscovery.
        c["device_class"] = f.deviceClass;
        c["device"] = SystemInfo(prefix);
        out.push_back({ConfigTopic(s.discoveryPrefix, "binary_sensor", id), c.dump()});
    }
    const std::string id = AlarmId(prefix, kPvVoltsKey);
    json c = Config("sensor", id, "PV volts smoothed", stateTopic,
                    std::string("{{ value_json.") + kPvVoltsKey + " }}");
    c.update(availability);
    c["unit_of_measurement"] = "V";
    c["device_class"] = "voltage";
    c["state_class"] = "measurement";
    c["device"] = SystemInfo(prefix);
    out.push_back({ConfigTopic(s.discoveryPrefix, "sensor", id), c.dump()});
    return out;
}

// Lists the messages that clear what was announced under other prefixes. A new discovery prefix
// moves only the configs; a new topic prefix also moves states, availability and status, and
// changes the ids within the config topics. An empty old topic prefix means nothing was announced
// before.
std::vector<MqttMessage> Withdrawal(const MqttAnnounced& old, const MqttSettings& now) {
    std::vector<MqttMessage> out;
    if (old.topicPrefix.empty())
        return out;
    const bool topicsMoved = old.topicPrefix != now.topicPrefix;
    const bool configsMoved = topicsMoved || old.discoveryPrefix != now.discoveryPrefix;
    if (!configsMoved)
        return out;
    // The discovery functions take their prefixes from the settings, so a copy with the old ones
    // yields exactly the old config topics.
    MqttSettings was = now;
    was.topicPrefix = old.topicPrefix;
    was.discoveryPrefix = old.discoveryPrefix;
    const auto clear = [&out](const std::vector<MqttMessage>& configs) {
        // An empty payload makes the broker drop the message it retains for the topic, and Home
        // Assistant then removes the entity.
        for (const MqttMessage& m : configs)
            out.push_back({m.topic, ""});
    };
    clear(AlarmsDiscovery(was));
    for (char address : old.devices) {
        // The kind is not kept: every kind's ids are cleared.
        for (const Kind& k : kKinds)
            clear(DeviceDiscovery(was, address, k.kind));
        if (topicsMoved) {
            out.push_back({DeviceTopic(old.topicPrefix, address, "state"), ""});
            out.push_back({DeviceTopic(old.topicPrefix, address, "availability"), ""});
        }
    }
    if (topicsMoved) {
        out.push_back({old.topicPrefix + "/alarms", ""});
        out.push_back({old.topicPrefix + "/status", ""});
    }
    return out;
}

// Only wires up the callbacks; nothing connects before Start. The callbacks hold `this`, so the
// destructor has to take them off again.
MqttPublisher::MqttPublisher(std::unique_ptr<ui::MqttClient> client,
                             std::unique_ptr<ui::Timer> retryTimer, MqttSettings settings,
                             MqttAnnounced announced)
    : client_(std::move(client)), retryTimer_(std::move(retryTimer)),
      settings_(std::move(settings)), announced_(std::move(announced)) {
    client_->onConnected = [this] { OnConnected(); };
    client_->onDisconnected = [this](ui::MqttFailure r, const std::string& t) {
        OnDisconnected(r, t);
    };
    retryTimer_->SetEnabled(false);
    retryTimer_->onTick = [this] {
        // One shot: the next wait is set by the outcome of this attempt.
        retryTimer_->SetEnabled(false);
        Connect();
    };
}

// Detaches the callbacks so that neither the timer nor the client can call into a publisher being
// destroyed. It publishes nothing: an owner that wants "offline" said calls Stop first.
MqttPublisher::~MqttPublisher() {
    retryTimer_->SetEnabled(false);
    retryTimer_->onTick = nullptr;
    client_->onConnected = nullptr;
    client_->onDisconnected = nullptr;
}

std::string MqttPublisher::Endpoint() const {
    return settings_.host + ":" + IntText(settings_.port);
}

bool MqttPublisher::RetryPending() const {
    return retryTimer_->Enabled();
}

// Also serves to start again after Stop, with the wait back at its first value.
void MqttPublisher::Start() {
    stopped_ = false;
    retryS_ = kFirstRetryS;
    Connect();
}

// Starts one attempt; the outcome arrives through OnConnected or OnDisconnected.
void MqttPublisher::Connect() {
    if (stopped_)
        return;
    ui::MqttConnectOptions o;
    o.host = settings_.host;
    o.port = settings_.port;
    o.user = settings_.user;
    o.password = settings_.password;
    // The will uses the topic on which OnConnected says "online", so the broker itself replaces
    // that with "offline" when the connection breaks.
    o.willTopic = StatusTopic();
    o.willPayload = "offline";
    o.tls = settings_.tls;
    client_->Connect(o);
}

void MqttPublisher::Stop() {
    if (stopped_)
        return;
    // Set before the disconnect below, so that an OnDisconnected it brings about returns early and
    // does not arm the retry timer.
    stopped_ = true;
    retryTimer_->SetEnabled(false);
    // A will is sent only on an unclean end: say it ourselves.
    if (connected_)
        Send(StatusTopic(), "offline");
    client_->Disconnect();
    connected_ = false;
    announcedNow_.clear();
}

void MqttPublisher::Send(const std::string& topic, const std::string& payload) {
    // Retained, so that a subscriber that comes later, such as a restarted Home Assistant, gets
    // the last configs and states at once. It is also why outdated topics have to be cleared
    // explicitly.
    client_->Publish(topic, payload, true, kQos);
}

void MqttPublisher::Status(const std::string& text) {
    if (onStatus)
        onStatus(text);
}

void MqttPublisher::OnConnected() {
    connected_ = true;
    // The next loss starts again with the shortest wait, however long the last outage was.
    retryS_ = kFirstRetryS;
    retryTimer_->SetEnabled(false);
    // Devices are announced anew on each connection, since the broker may have lost its retained
    // messages meanwhile.
    announcedNow_.clear();
    // What the old prefixes left goes before anything new is said, so that
    // an id both share ends with the new config.
    for (const MqttMessage& m : Withdrawal(announced_, settings_))
        Send(m.topic, m.payload);
    if (announced_.topicPrefix != settings_.topicPrefix ||
        announced_.discoveryPrefix != settings_.discoveryPrefix) {
        // Replaced only after the withdrawal above, which needs the old prefixes and device list.
        // The new list starts with the devices known so far; Remember adds later ones.
        announced_ = {settings_.topicPrefix, settings_.discoveryPrefix, ""};
        for (const auto& d : devices_)
            announced_.devices += d.first;
        if (onAnnounced)
            onAnnounced(announced_);
    }
    // Follows the withdrawal and overwrites the "offline" that a will may have left on this topic.
    Send(StatusTopic(), "online");
    for (const MqttMessage& m : AlarmsDiscovery(settings_))
        Send(m.topic, m.payload);
    // Sends configs and availability only; states follow with the next PublishDevice. Announce
    // looks up a key that is already there, so the map does not change during this loop.
    for (const auto& [address, d] : devices_)
        Announce(address, d.kind);
    Status("MQTT connected to " + Endpoint());
}

void MqttPublisher::OnDisconnected(ui::MqttFailure reason, const std::string& text) {
    connected_ = false;
    // What was announced counts only for the connection just ended. The devices themselves stay in
    // devices_ for the next one.
    announcedNow_.clear();
    if (stopped_)
        return;
    // The wait announced and used now; the member is set at the end to the next one. Repeated
    // failures thus double the wait until kMaxRetryS caps it.
    const int wait = retryS_;
    const std::string retry = "; retrying in " + IntText(wait) + " s";
    const std::string why = text.empty() ? std::string() : " (" + text + ")";
    switch (reason) {
    case ui::MqttFailure::LoginRefused:
        Status("MQTT broker " + Endpoint() + " refused the login" + retry);
        break;
    case ui::MqttFailure::Refused:
        Status("MQTT broker " + Endpoint() + " refused the connection" + why + retry);
        break;
    case ui::MqttFailure::Unreachable:
        Status("MQTT broker " + Endpoint() + " unreachable" + why + retry);
        break;
    case ui::MqttFailure::Lost:
        Status("MQTT connection to " + Endpoint() + " lost" + why + retry);
        break;
    }
    // The wait is kept in seconds, the timer takes milliseconds.
    retryTimer_->SetInterval(wait * 1000);
    retryTimer_->SetEnabled(true);
    retryS_ = std::min(wait * 2, kMaxRetryS);
}

void MqttPublisher::Remember(char address) {
    // The list holds one character per device. Returning here for a known address keeps
    // onAnnounced from being called at each reconnect.
    if (announced_.devices.find(address) != std::string::npos)
        return;
    announced_.topicPrefix = settings_.topicPrefix;
    announced_.discoveryPrefix = settings_.discoveryPrefix;
    announced_.devices += address;
    if (onAnnounced)
        onAnnounced(announced_);
}

// Callers have entered the device in devices_ before, so the lookup below reads its real stale
// mark. A device that fell silent while the broker was away is therefore announced as offline.
void MqttPublisher::Announce(char address, DeviceKind kind) {
    for (const MqttMessage& m : DeviceDiscovery(settings_, address, kind))
        Send(m.topic, m.payload);
    SendAvailability(address, !devices_[address].stale);
    announcedNow_.insert(address);
    Remember(address);
}

void MqttPublisher::SendAvailability(char address, bool available) {
    Send(DeviceTopic(settings_.topicPrefix, address, "availability"),
         available ? "online" : "offline");
}

// Publishes the device's state with its day energies kept from falling within a day. energies_
// holds, for each address and key, the day and the highest value sent: after 5.2 kWh a corrected
// 5.1 goes out as 5.2 until the sum passes it. On a new day the key differs, so the restart at 0
// goes through.
void MqttPublisher::SendState(const DeviceMonitor& w, const RunTime& rt) {
    const DeviceReadings r = w.Readings();
    const Kind* k = KindRow(r.kind);
    json state = StateOf(r, k);
    const int day = DayKey(w);
    for (const Value* v = k ? k->begin : nullptr; k && v != k->end; ++v) {
        // Only sums made here are held; a device's own count may reset at any hour, and that drop
        // has to reach Home Assistant.
        if (v->sensor != Sensor::DayEnergy || !state[v->key].is_number())
            continue;
        // A sum the window corrected down (a day's log replayed, a record
        // taken twice) would read as a new meter cycle: hold the highest.
        auto& [lastDay, last] = energies_[{w.address, v->key}];
        const double now = state[v->key].get<double>();
        if (lastDay == day && now < last)
            state[v->key] = last;
        else
            lastDay = day, last = now;
    }
    Send(DeviceTopic(settings_.topicPrefix, w.address, "state"), state.dump());
    // Sent along with each state because processing a record can change the alarm flags and the
    // smoothed voltage.
    Send(settings_.topicPrefix + "/alarms", AlarmsJson(rt));
}

void MqttPublisher::PublishDevice(const DeviceMonitor& w, const RunTime& rt) {
    // The device is entered even without a connection, so that OnConnected can announce it later.
    Device& d = devices_[w.address];
    d.kind = KindOf(w);
    if (!connected_)
        return;
    if (!announcedNow_.count(w.address))
        Announce(w.address, d.kind);
    SendState(w, rt);
}

// Notes that a record came in, for CheckStale. It publishes only when the device had been stale;
// otherwise the values go out through PublishDevice.
void MqttPublisher::RecordSeen(const DeviceMonitor& w, const RunTime& rt, std::uint64_t tickMs) {
    Device& d = devices_[w.address];
    d.kind = KindOf(w);
    d.lastTick = tickMs;
    d.seen = true;
    if (!d.stale)
        return;
    // Cleared before the connection test: a device that returns while the broker is away is then
    // announced as available on the next connect.
    d.stale = false;
    if (!connected_)
        return;
    if (!announcedNow_.count(w.address))
        Announce(w.address, d.kind);
    // The values of now before the device counts as current again.
    SendState(w, rt);
    SendAvailability(w.address, true);
}

void MqttPublisher::MarkStale(char address, Device& d) {
    if (d.stale)
        return;
    // Noted even when nothing can be sent, since Announce reads it later. The test above limits
    // the message to the change itself.
    d.stale = true;
    if (connected_ && announcedNow_.count(address))
        SendAvailability(address, false);
}

// The ticks must come from the clock used for RecordSeen and not run backwards: the difference is
// unsigned, so an earlier tick would wrap to a huge age. A device without a record has no valid
// lastTick and is passed over.
void MqttPublisher::CheckStale(std::uint64_t tickMs) {
    for (auto& [address, d] : devices_)
        if (d.seen && tickMs - d.lastTick >= kStaleMs)
            MarkStale(address, d);
}

// Unlike CheckStale, this also marks devices that have not sent a record yet.
void MqttPublisher::MarkAllStale() {
    for (auto& [address, d] : devices_)
        MarkStale(address, d);
}

bool MqttPublisher::Available(char address) const {
    const auto it = devices_.find(address);
    // An address never entered counts as unavailable. The lookup uses find, so asking does not add
    // a device.
    return it != devices_.end() && !it->second.stale;
}

} // namespace kestrano
