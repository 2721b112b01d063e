#include "mqtt/MqttPublisher.h"

#include "acquisition/CodeTables.h"
#include "monitors/DeviceMonitor.h"
#include "text/Text.h"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>
#include <optional>

namespace kestrano {

namespace {

using nlohmann::json;

constexpr int kQos = 1;

// Energies to the watt-hour: finer than the window's tenth, so that the
// energy dashboard's hourly bars do not come in 100 Wh steps.
double Kwh(double kwh) {
    return std::round(kwh * 1000.0) / 1000.0;
}

// A number as the window's grid shows it; null where it shows none (nothing
// yet, or a text that is no number).
json Shown(const std::optional<double>& v) {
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
    return static_cast<double>(*v);
}

// The line and watts cells of the FX show tens.
json Tens(const std::optional<double>& v) {
    if (!v)
        return nullptr;
    return Shown(RoundTen(*v));
}

json FxState(const FxReadings& r) {
    json j;
    j["line_volts"] = Number(r.acInVolts);
    j["line_amps"] = Tens(r.lineAmps);
    j["line_watts"] = Tens(r.lineWatts);
    j["line_kwh"] = Kwh(r.lineKwh);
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
    j["operating_mode"] = FxOperatingModeLabel(r);
    j["error_mode"] = FxErrorModeLabel(r);
    j["ac_mode"] = FxAcModeLabel(r);
    j["misc_info"] = FxMiscInfoLabel(r);
    j["warn_mode"] = FxWarnModeLabel(r);
    j["warnings"] = r.warnMode ? json(*r.warnMode) : json(nullptr);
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
    j["controller_kwh"] = r.controllerKwh;
    // The day's low starts above any battery: until a record came, none.
    j["battery_volts_low"] = r.batteryLow < 999.0 ? json(r.batteryLow) : json(nullptr);
    j["battery_volts_high"] = r.batteryHigh;
    j["charger_amps_max"] = r.chargerAmpsMax;
    j["panel_amps_max"] = r.pvAmpsMax;
    j["panel_volts_max"] = r.pvVoltsMax;
    j["aux_output_mode"] = MxAuxModeLabel(r);
    j["error_mode"] = MxErrorModeLabel(r);
    j["charger_mode"] = MxChargerModeLabel(r);
    j["max_charger_amps_text"] = MxMaxChargerAmpsLabel(r);
    j["battery_range"] = MxBatteryRangeLabel(r);
    j["daily_ah"] = Whole(r.dailyAh);
    return j;
}

// --- FLEXnet DC battery monitor ---------------------------------------------

json DcState(const DcReadings& r) {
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
    j["charge_parameters_met"] = r.statusFlags ? json((*r.statusFlags & 1) != 0) : json(nullptr);
    j["relay"] = DcRelayLabel(r);
    return j;
}

// What Home Assistant needs to know of one published value.
struct Value {
    const char* key;
    const char* name;
    const char* unit;        // null: a text
    const char* deviceClass; // null: none
    const char* stateClass;  // null: none
};

constexpr Value kFxValues[] = {
    {"line_volts", "Line volts", "V", "voltage", "measurement"},
    {"line_amps", "Line amps", "A", "current", "measurement"},
    {"line_watts", "Line watts", "W", "power", "measurement"},
    {"line_kwh", "Line kWh today", "kWh", "energy", "total_increasing"},
    {"line_amps_max", "Line amps max today", "A", "current", "measurement"},
    {"charger_amps", "Charger amps", "A", "current", "measurement"},
    {"charger_watts", "Charger watts", "W", "power", "measurement"},
    {"charger_kwh", "Charger kWh today", "kWh", "energy", "total_increasing"},
    {"charger_amps_max", "Charger amps max today", "A", "current", "measurement"},
    {"inverter_volts", "Inverter volts", "V", "voltage", "measurement"},
    {"inverter_amps", "Inverter amps", "A", "current", "measurement"},
    {"inverter_watts", "Inverter watts", "W", "power", "measurement"},
    {"inverter_kwh", "Inverter kWh today", "kWh", "energy", "total_increasing"},
    {"inverter_amps_max", "Inverter amps max today", "A", "current", "measurement"},
    {"operating_mode", "Operating mode", nullptr, nullptr, nullptr},
    {"error_mode", "Error mode", nullptr, nullptr, nullptr},
    {"ac_mode", "AC mode", nullptr, nullptr, nullptr},
    {"misc_info", "Misc info", nullptr, nullptr, nullptr},
    {"warn_mode", "Warn mode", nullptr, nullptr, nullptr},
    {"warnings", "Warnings", nullptr, nullptr, nullptr},
};

constexpr Value kMxValues[] = {
    {"battery_volts", "Battery volts", "V", "voltage", "measurement"},
    {"charger_amps", "Charger amps", "A", "current", "measurement"},
    {"charger_watts", "Charger watts", "W", "power", "measurement"},
    {"panel_volts", "Panel volts", "V", "voltage", "measurement"},
    {"panel_amps", "Panel amps", "A", "current", "measurement"},
    {"panel_watts", "Panel watts", "W", "power", "measurement"},
    {"charger_kwh", "Charger kWh today", "kWh", "energy", "total_increasing"},
    {"controller_kwh", "Controller kWh today", "kWh", "energy", "total_increasing"},
    {"battery_volts_low", "Battery volts low today", "V", "voltage", "measurement"},
    {"battery_volts_high", "Battery volts high today", "V", "voltage", "measurement"},
    {"charger_amps_max", "Charger amps max today", "A", "current", "measurement"},
    {"panel_amps_max", "Panel amps max today", "A", "current", "measurement"},
    {"panel_volts_max", "Panel volts max today", "V", "voltage", "measurement"},
    {"aux_output_mode", "Aux output mode", nullptr, nullptr, nullptr},
    {"error_mode", "Error mode", nullptr, nullptr, nullptr},
    {"charger_mode", "Charger mode", nullptr, nullptr, nullptr},
    {"max_charger_amps_text", "Max charger amps text", nullptr, nullptr, nullptr},
    {"battery_range", "Battery range", nullptr, nullptr, nullptr},
    {"daily_ah", "Charger Ah today", "Ah", nullptr, "total_increasing"},
};

constexpr Value kDcValues[] = {
    {"battery_volts", "Battery volts", "V", "voltage", "measurement"},
    {"soc", "State of charge", "%", "battery", "measurement"},
    {"temperature", "Battery temperature", "°C", "temperature", "measurement"},
    {"net_amps", "Battery current", "A", "current", "measurement"},
    {"net_watts", "Battery power", "W", "power", "measurement"},
    {"shunt_a_amps", "Shunt A amps", "A", "current", "measurement"},
    {"shunt_b_amps", "Shunt B amps", "A", "current", "measurement"},
    {"shunt_c_amps", "Shunt C amps", "A", "current", "measurement"},
    {"shunt_a_kwh", "Shunt A kWh accumulated", "kWh", "energy", "total"},
    {"shunt_b_kwh", "Shunt B kWh accumulated", "kWh", "energy", "total"},
    {"shunt_c_kwh", "Shunt C kWh accumulated", "kWh", "energy", "total"},
    {"shunt_a_ah", "Shunt A Ah accumulated", "Ah", nullptr, "total"},
    {"shunt_b_ah", "Shunt B Ah accumulated", "Ah", nullptr, "total"},
    {"shunt_c_ah", "Shunt C Ah accumulated", "Ah", nullptr, "total"},
    {"days_since_full", "Days since full", "d", "duration", "measurement"},
    {"min_soc_today", "Min state of charge today", "%", "battery", "measurement"},
    {"net_in_ah", "Net Ah in today", "Ah", nullptr, "total_increasing"},
    {"net_out_ah", "Net Ah out today", "Ah", nullptr, "total_increasing"},
    {"net_in_kwh", "Net kWh in today", "kWh", "energy", "total_increasing"},
    {"net_out_kwh", "Net kWh out today", "kWh", "energy", "total_increasing"},
    {"charge_kwh", "Battery charge kWh today", "kWh", "energy", "total_increasing"},
    {"discharge_kwh", "Battery discharge kWh today", "kWh", "energy", "total_increasing"},
    {"relay", "Relay", nullptr, nullptr, nullptr},
};

// Published as a boolean; Home Assistant takes it as a binary sensor.
constexpr const char* kDcChargedKey = "charge_parameters_met";

struct Flag {
    const char* key;
    const char* name;
    const char* deviceClass;
};

constexpr Flag kFlags[] = {
    {"low_battery", "Low battery", "battery"},
    {"high_battery", "High battery", "problem"},
    {"no_ac", "No AC", "problem"},
};

json DeviceInfo(char address, DeviceKind kind) {
    const std::string model = kind == DeviceKind::FX   ? "FX2000"
                              : kind == DeviceKind::DC ? "FLEXnet DC"
                                                       : "MX60";
    return {{"identifiers", json::array({"kestrano_" + AddressToken(address)})},
            {"name", "Kestrano " + model + " " + address},
            {"manufacturer", "OutBack Power"},
            {"model", model}};
}

json SystemInfo() {
    return {{"identifiers", json::array({"kestrano_alarms"})},
            {"name", "Kestrano alarms"},
            {"manufacturer", "OutBack Power"},
            {"model", "MATE"}};
}

json Availability(const std::string& prefix) {
    return {{"availability_topic", prefix + "/status"},
            {"payload_available", "online"},
            {"payload_not_available", "offline"}};
}

std::string ConfigTopic(const char* component, const std::string& objectId) {
    return std::string("homeassistant/") + component + "/" + objectId + "/config";
}

} // namespace

namespace {

// The FLEXnet DC's sensors, and its charged flag as a binary sensor.
template <typename AddSensor>
void DcDiscovery(const std::string& prefix, char address, const AddSensor& add,
                 std::vector<MqttMessage>& out) {
    std::for_each(std::begin(kDcValues), std::end(kDcValues), add);
    const std::string token = AddressToken(address);
    const std::string id = "kestrano_" + token + "_" + kDcChargedKey;
    json c = Availability(prefix);
    c["name"] = "Charge parameters met";
    c["unique_id"] = id;
    c["object_id"] = id;
    c["state_topic"] = prefix + "/" + token + "/state";
    c["value_template"] = std::string("{{ 'ON' if value_json.") + kDcChargedKey + " else 'OFF' }}";
    c["device"] = DeviceInfo(address, DeviceKind::DC);
    out.push_back({ConfigTopic("binary_sensor", id), c.dump()});
}

} // namespace

MqttSettings MqttSettingsOf(const GeneralSettings& s) {
    return {s.mqttEnabled,  s.mqttHost,        s.mqttPort, s.mqttUser,
            s.mqttPassword, s.mqttTopicPrefix, s.mqttTls};
}

DeviceKind KindOf(const DeviceMonitor& w) {
    return w.Readings().kind;
}

std::string AddressToken(char address) {
    if (address == ':')
        return "10";
    // Object ids are lower case: 'b' would be an MX 'B''s.
    if (IsDcAddress(address))
        return "dc" + std::to_string(DeviceIndex(address));
    return std::string(1, address);
}

std::string DeviceStateJson(const DeviceMonitor& w) {
    const DeviceReadings r = w.Readings();
    json j;
    if (r.fx)
        j = FxState(*r.fx);
    else if (r.mx)
        j = MxState(*r.mx);
    else if (r.dc)
        j = DcState(*r.dc);
    return j.dump();
}

std::string AlarmsJson(const RunTime& rt) {
    const json j = {{"low_battery", rt.sgFlag1},
                    {"high_battery", rt.sgFlag2},
                    {"no_ac", rt.sgFlag3},
                    {"pv_volts", rt.sgLevel}};
    return j.dump();
}

std::vector<MqttMessage> DeviceDiscovery(const std::string& prefix, char address, DeviceKind kind) {
    const std::string token = AddressToken(address);
    const std::string stateTopic = prefix + "/" + token + "/state";
    std::vector<MqttMessage> out;
    const auto add = [&](const Value& v) {
        const std::string id = "kestrano_" + token + "_" + v.key;
        json c = Availability(prefix);
        c["name"] = v.name;
        c["unique_id"] = id;
        c["object_id"] = id;
        c["state_topic"] = stateTopic;
        c["value_template"] = std::string("{{ value_json.") + v.key + " }}";
        if (v.unit != nullptr)
            c["unit_of_measurement"] = v.unit;
        if (v.deviceClass != nullptr)
            c["device_class"] = v.deviceClass;
        if (v.stateClass != nullptr)
            c["state_class"] = v.stateClass;
        c["device"] = DeviceInfo(address, kind);
        out.push_back({ConfigTopic("sensor", id), c.dump()});
    };
    if (kind == DeviceKind::FX)
        std::for_each(std::begin(kFxValues), std::end(kFxValues), add);
    else if (kind == DeviceKind::DC)
        DcDiscovery(prefix, address, add, out);
    else
        std::for_each(std::begin(kMxValues), std::end(kMxValues), add);
    return out;
}

std::vector<MqttMessage> AlarmsDiscovery(const std::string& prefix) {
    const std::string stateTopic = prefix + "/alarms";
    std::vector<MqttMessage> out;
    for (const Flag& f : kFlags) {
        const std::string id = std::string("kestrano_alarms_") + f.key;
        json c = Availability(prefix);
        c["name"] = f.name;
        c["unique_id"] = id;
        c["object_id"] = id;
        c["state_topic"] = stateTopic;
        c["value_template"] = std::string("{{ 'ON' if value_json.") + f.key + " else 'OFF' }}";
        c["device_class"] = f.deviceClass;
        c["device"] = SystemInfo();
        out.push_back({ConfigTopic("binary_sensor", id), c.dump()});
    }
    const std::string id = "kestrano_alarms_pv_volts";
    json c = Availability(prefix);
    c["name"] = "PV volts smoothed";
    c["unique_id"] = id;
    c["object_id"] = id;
    c["state_topic"] = stateTopic;
    c["value_template"] = "{{ value_json.pv_volts }}";
    c["unit_of_measurement"] = "V";
    c["device_class"] = "voltage";
    c["state_class"] = "measurement";
    c["device"] = SystemInfo();
    out.push_back({ConfigTopic("sensor", id), c.dump()});
    return out;
}

MqttPublisher::MqttPublisher(std::unique_ptr<ui::MqttClient> client,
                             std::unique_ptr<ui::Timer> retryTimer, MqttSettings settings)
    : client_(std::move(client)), retryTimer_(std::move(retryTimer)),
      settings_(std::move(settings)) {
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

void MqttPublisher::Start() {
    stopped_ = false;
    retryS_ = kFirstRetryS;
    Connect();
}

void MqttPublisher::Connect() {
    if (stopped_)
        return;
    ui::MqttConnectOptions o;
    o.host = settings_.host;
    o.port = settings_.port;
    o.user = settings_.user;
    o.password = settings_.password;
    o.willTopic = StatusTopic();
    o.willPayload = "offline";
    o.tls = settings_.tls;
    client_->Connect(o);
}

void MqttPublisher::Stop() {
    if (stopped_)
        return;
    stopped_ = true;
    retryTimer_->SetEnabled(false);
    if (connected_) {
        // A will is sent only on an unclean end: say it ourselves.
        Send(StatusTopic(), "offline");
        client_->Disconnect();
    } else {
        client_->Disconnect();
    }
    connected_ = false;
    announced_.clear();
}

void MqttPublisher::Send(const std::string& topic, const std::string& payload) {
    client_->Publish(topic, payload, true, kQos);
}

void MqttPublisher::Status(const std::string& text) {
    if (onStatus)
        onStatus(text);
}

void MqttPublisher::OnConnected() {
    connected_ = true;
    retryS_ = kFirstRetryS;
    retryTimer_->SetEnabled(false);
    announced_.clear();
    Send(StatusTopic(), "online");
    for (const MqttMessage& m : AlarmsDiscovery(settings_.topicPrefix))
        Send(m.topic, m.payload);
    for (const auto& [address, kind] : devices_)
        Announce(address, kind);
    Status("MQTT connected to " + Endpoint());
}

void MqttPublisher::OnDisconnected(ui::MqttFailure reason, const std::string& text) {
    connected_ = false;
    announced_.clear();
    if (stopped_)
        return;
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
    retryTimer_->SetInterval(wait * 1000);
    retryTimer_->SetEnabled(true);
    retryS_ = std::min(wait * 2, kMaxRetryS);
}

void MqttPublisher::Announce(char address, DeviceKind kind) {
    for (const MqttMessage& m : DeviceDiscovery(settings_.topicPrefix, address, kind))
        Send(m.topic, m.payload);
    announced_.insert(address);
}

void MqttPublisher::PublishDevice(const DeviceMonitor& w, const RunTime& rt) {
    const DeviceKind kind = KindOf(w);
    devices_[w.address] = kind;
    if (!connected_)
        return;
    if (!announced_.count(w.address))
        Announce(w.address, kind);
    Send(settings_.topicPrefix + "/" + AddressToken(w.address) + "/state", DeviceStateJson(w));
    Send(settings_.topicPrefix + "/alarms", AlarmsJson(rt));
}

} // namespace kestrano
