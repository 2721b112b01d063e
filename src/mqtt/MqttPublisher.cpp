/*
 * Publishes device readings, alarms and Home Assistant discovery configs to an MQTT broker, and
 * turns messages on the command topics into FX commands. The free functions build topics and JSON
 * without touching a connection; MqttPublisher decides when to send them. Readings pass from a
 * DeviceMonitor through the catalogue rows into one state object per device, sent after the device
 * has been announced on the current connection. Each connect withdraws what old prefixes left,
 * then announces again; each loss starts a retry with a growing wait. Device entries outlive a
 * connection, so what was learnt while offline is announced at the next connect.
 */
#include "mqtt/MqttPublisher.h"

#include "acquisition/CodeTables.h"
#include "monitors/DeviceMonitor.h"
#include "monitors/ReadingCatalogue.h"
#include "text/Text.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>
#include <variant>

namespace kestrano::mqtt {

namespace {

using nlohmann::json;

// At least once: a repeated state or config merely overwrites itself. Commands are subscribed with
// 0 instead, because a repeat of those would act.
constexpr int kQos = 1;

// A row's value as the state object carries it: null for none.
json Value(const monitors::CatalogueValue& v) {
    if (const double* x = std::get_if<double>(&v))
        return *x;
    if (const std::string* t = std::get_if<std::string>(&v))
        return *t;
    if (const bool* b = std::get_if<bool>(&v))
        return *b;
    return nullptr;
}

json StateOf(const monitors::DeviceReadings& r) {
    json j = json::object();
    // Rows without a value stay in the object as null, so each discovery template finds its key.
    for (const monitors::CatalogueRow& row : monitors::CatalogueOf(r.kind).rows)
        j[row.key] = Value(monitors::ValueOf(row, r));
    return j;
}

// A sum of the calendar day made here: 0 at midnight, never published
// lower within the day.
bool DaySum(const monitors::CatalogueRow& row) {
    // The null test must come first: a string_view made from a null pointer is undefined
    // behaviour.
    return row.group == monitors::ReadingGroup::Today && row.stateClass != nullptr &&
           std::string_view(row.stateClass) == "total_increasing";
}

// A boolean of a device's state or of the alarms, taken by Home Assistant
// as a binary sensor.
struct Flag {
    const char* key;
    const char* name;
    const char* deviceClass; // null: none
};

// The keys must be those AlarmsJson writes, since the templates made in AlarmsDiscovery look them
// up in that object.
constexpr Flag kFlags[] = {
    {"low_battery", "Low battery", "battery"},
    {"high_battery", "High battery", "problem"},
    {"no_ac", "No AC", "problem"},
};

std::string DeviceName(const std::string& prefix, const char* what) {
    // The first instance keeps the names it always had.
    return prefix == "kestrano" ? std::string("Kestrano ") + what
                                : "Kestrano " + prefix + " " + what;
}

json DeviceInfo(const std::string& prefix, char address, const std::string& model) {
    // The identifier is made of prefix and address, not of the model. A model learnt later
    // therefore renames the same device instead of adding a second one.
    return {{"identifiers", json::array({PrefixToken(prefix) + "_" + AddressToken(address)})},
            {"name", DeviceName(prefix, (model + " " + address).c_str())},
            {"manufacturer", "OutBack Power"},
            {"model", model}};
}

json SystemInfo(const std::string& prefix) {
    return {{"identifiers", json::array({PrefixToken(prefix) + "_alarms"})},
            {"name", DeviceName(prefix, "alarms")},
            {"manufacturer", "OutBack Power"},
            {"model", "MATE"}};
}

json AvailabilityEntry(const std::string& topic) {
    return {
        {"topic", topic}, {"payload_available", "online"}, {"payload_not_available", "offline"}};
}

// The instance's status, and the device's own where there is one: both
// must say "online" for the values to count as current.
json Availability(const std::string& prefix, const std::string& deviceTopic) {
    json list = json::array({AvailabilityEntry(prefix + "/status")});
    // The alarms belong to no single device and pass an empty topic; they depend on the instance's
    // status alone.
    if (!deviceTopic.empty())
        list.push_back(AvailabilityEntry(deviceTopic));
    return {{"availability", list}, {"availability_mode", "all"}};
}

std::string DeviceTopic(const std::string& prefix, char address, const char* what) {
    return prefix + "/" + AddressToken(address) + "/" + what;
}

std::string ConfigTopic(const std::string& discovery, const char* component,
                        const std::string& objectId) {
    return discovery + "/" + component + "/" + objectId + "/config";
}

// Home Assistant's entity ids are lower case letters, digits and '_'.
std::string EntityId(const char* component, const std::string& objectId) {
    // PrefixToken has already reduced the prefix to letters, digits, '_' and '-', so only the dash
    // and the case are left to change: "sensor" with "Home-1_2_volts" gives
    // "sensor.home_1_2_volts". The unique id keeps its original spelling.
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
    c["unique_id"] = id;
    c["default_entity_id"] = EntityId(component, id);
    c["state_topic"] = stateTopic;
    c["value_template"] = valueTemplate;
    return c;
}

std::string ValueId(const std::string& prefix, char address, const char* key) {
    // The id serves both as unique id and as a level of the config topic, so changing its form
    // would leave the old retained configs standing beside the new ones. Prefix "kestrano",
    // address ':' and key "pv_volts" give "kestrano_10_pv_volts".
    return PrefixToken(prefix) + "_" + AddressToken(address) + "_" + key;
}

std::string AlarmId(const std::string& prefix, const char* key) {
    return PrefixToken(prefix) + "_alarms_" + key;
}

// Shared by AlarmsJson and AlarmsDiscovery, so the value and the template that reads it keep one
// key.
constexpr const char* kPvVoltsKey = "pv_volts";

int DayKey(const monitors::DeviceMonitor& w) {
    // One number per date, 7 March 2024 being 20240307. SendState compares it for equality to
    // notice a new day.
    return w.Year() * 10000 + w.Month() * 100 + w.Day();
}

} // namespace

MqttSettings MqttSettingsOf(const settings::GeneralSettings& s) {
    // The braces fill the members by position, so their order here must follow the declaration of
    // MqttSettings. The two set below are named.
    MqttSettings m{s.mqttEnabled,  s.mqttHost,        s.mqttPort, s.mqttUser,
                   s.mqttPassword, s.mqttTopicPrefix, s.mqttTls};
    m.discoveryPrefix = s.mqttDiscoveryPrefix;
    m.control = s.controlEnabled;
    return m;
}

monitors::DeviceKind KindOf(const monitors::DeviceMonitor& w) {
    return w.Readings().kind;
}

std::string AddressToken(char address) {
    // ':' is the character after '9' in ASCII and serves as address ten. ParseMqttCommand turns
    // "10" back into it, so the two must change together.
    if (address == ':')
        return "10";
    // Object ids are lower case: 'b' would be an MX 'B''s.
    if (acquisition::IsDcAddress(address))
        return "dc" + std::to_string(acquisition::DeviceIndex(address));
    return std::string(1, address);
}

std::string PrefixToken(const std::string& topicPrefix) {
    std::string t = topicPrefix;
    // A '/' left in would add a level to the config topic. Different prefixes can end up alike:
    // "home/a" and "home.a" both give "home_a", which is why OnConnected withdraws old configs
    // before it sends new ones.
    for (char& c : t)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-')
            c = '_';
    return t;
}

std::string DeviceStateJson(const monitors::DeviceMonitor& w) {
    return StateOf(w.Readings()).dump();
}

std::string AlarmsJson(const settings::RunTime& rt) {
    const json j = {{"low_battery", rt.alarms.lowBattery},
                    {"high_battery", rt.alarms.highBattery},
                    {"no_ac", rt.alarms.noAc},
                    {kPvVoltsKey, rt.smoothedPvVolts}};
    return j.dump();
}

std::vector<MqttMessage> DeviceDiscovery(const MqttSettings& s, char address,
                                         monitors::DeviceKind kind, const std::string& model) {
    const monitors::KindCatalogue& k = monitors::CatalogueOf(kind);
    const std::string& prefix = s.topicPrefix;
    const std::string stateTopic = DeviceTopic(prefix, address, "state");
    const json availability = Availability(prefix, DeviceTopic(prefix, address, "availability"));
    // Before a record has told the model, the kind's name stands in. Withdrawal passes no model
    // either, as it uses just the topics of the result.
    const json device = DeviceInfo(prefix, address, model.empty() ? k.name : model);
    std::vector<MqttMessage> out;
    for (const monitors::CatalogueRow& row : k.rows) {
        const std::string id = ValueId(prefix, address, row.key);
        // The state carries true, false or null, while a binary sensor expects ON or OFF. The
        // template translates, and null counts as false there, so a flag without a value shows as
        // OFF.
        if (row.type == monitors::ValueType::Flag) {
            json c = Config("binary_sensor", id, row.label, stateTopic,
                            std::string("{{ 'ON' if value_json.") + row.key + " else 'OFF' }}");
            c.update(availability);
            if (row.deviceClass != nullptr)
                c["device_class"] = row.deviceClass;
            c["device"] = device;
            out.push_back({ConfigTopic(s.discoveryPrefix, "binary_sensor", id), c.dump()});
            continue;
        }
        json c = Config("sensor", id, row.label, stateTopic,
                        std::string("{{ value_json.") + row.key + " }}");
        c.update(availability);
        // Home Assistant treats a sensor with a unit as numeric, so a text row must not get one. A
        // number without a unit still gets its precision.
        if (row.type == monitors::ValueType::Number) {
            if (*monitors::UnitSymbol(row.unit) != '\0')
                c["unit_of_measurement"] = monitors::UnitSymbol(row.unit);
            c["suggested_display_precision"] = row.precision;
        }
        if (row.deviceClass != nullptr)
            c["device_class"] = row.deviceClass;
        if (row.stateClass != nullptr)
            c["state_class"] = row.stateClass;
        c["device"] = device;
        out.push_back({ConfigTopic(s.discoveryPrefix, "sensor", id), c.dump()});
    }
    return out;
}

namespace {

// A text from the broker as the log may show it: printable ASCII, the rest
// as codes, at most `max` characters of it.
std::string EscapeForDisplay(const std::string& text, std::size_t max) {
    // `max` counts characters of the input, not of the result: an escaped byte takes four, so the
    // text can grow to four times `max` plus the dots.
    std::string out;
    for (std::size_t i = 0; i < text.size() && i < max; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        // The backslash is escaped as well, so that "\x" in the result can only have come from
        // here.
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            out += static_cast<char>(c);
        } else {
            static constexpr char kHex[] = "0123456789ABCDEF";
            out += "\\x";
            // The high half of the byte, then the low half: a line feed, 10, gives 0 and 10 and is
            // shown as "\x0A".
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    if (text.size() > max)
        out += "...";
    return out;
}

// The command entities of an FX: what they are called, their topics' word,
// and the payloads each command is.
struct ControlEntity {
    const char* component;
    const char* key; // in ids, the control state and the command topic
    const char* name;
    std::array<std::pair<const char*, control::FxCommand>, 3> payloads;
    // How many of the three payload slots are in use. Loops must stop here: the filler slots hold
    // "", and an empty message would otherwise match one and become a command.
    std::size_t count;
};
// The keys are repeated in ControlStateJson and in the subscriptions of OnConnected, and the
// payload words are also the states ControlStateJson reports. A change to one of them has to be
// made in all these places.
constexpr std::array<ControlEntity, 3> kControls{{
    {"select",
     "inverter",
     "Inverter",
     {{{"On", control::FxCommand::On},
       {"Search", control::FxCommand::Search},
       {"Off", control::FxCommand::Off}}},
     3},
    {"select",
     "ac_input",
     "AC input",
     {{{"Use", control::FxCommand::Use},
       {"Drop", control::FxCommand::Drop},
       {"", control::FxCommand::Drop}}},
     2},
    {"switch",
     "aux",
     "Aux output",
     {{{"ON", control::FxCommand::AuxOn},
       {"OFF", control::FxCommand::AuxOff},
       {"", control::FxCommand::AuxOff}}},
     2},
}};

} // namespace

std::vector<MqttMessage> ControlDiscovery(const MqttSettings& s, char address,
                                          const std::string& model) {
    std::vector<MqttMessage> out;
    // Commands exist for FX addresses alone; others get an empty list, not even a withdrawal.
    if (!acquisition::IsFxAddress(address))
        return out;
    const std::string& prefix = s.topicPrefix;
    const std::string stateTopic = DeviceTopic(prefix, address, "control");
    for (const ControlEntity& e : kControls) {
        const std::string id = ValueId(prefix, address, e.key);
        const std::string topic = ConfigTopic(s.discoveryPrefix, e.component, id);
        // An empty retained message deletes the stored config, so switching control off makes the
        // entities go away at the next announcement.
        if (!s.control) {
            out.push_back({topic, ""});
            continue;
        }
        json c = Config(e.component, id, e.name, stateTopic,
                        std::string("{{ value_json.") + e.key + " }}");
        // The same availability as the readings, so the controls go unavailable together with a
        // stale device.
        c.update(Availability(prefix, DeviceTopic(prefix, address, "availability")));
        c["command_topic"] = DeviceTopic(prefix, address, e.key) + "/set";
        // Its state comes from the records, and its commands are never kept
        // by the broker.
        c["optimistic"] = false;
        c["retain"] = false;
        c["qos"] = 0;
        // Compares the text; comparing the pointers would depend on how the literals are stored.
        if (std::string_view(e.component) == "select") {
            json options = json::array();
            for (std::size_t i = 0; i < e.count; ++i)
                options.push_back(e.payloads[i].first);
            c["options"] = options;
        } else {
            // These words must stay equal to the switch's payloads in kControls, matched exactly
            // on receipt, and to the "aux" state of ControlStateJson.
            c["payload_on"] = "ON";
            c["payload_off"] = "OFF";
            c["state_on"] = "ON";
            c["state_off"] = "OFF";
        }
        c["device"] = DeviceInfo(prefix, address, model.empty() ? "FX" : model);
        out.push_back({topic, c.dump()});
    }
    return out;
}

std::string ControlStateJson(const monitors::DeviceMonitor& w) {
    const monitors::DeviceReadings r = w.Readings();
    // All three codes are needed for a complete state. Until then the empty text tells SendControl
    // to send nothing, rather than report a guessed position.
    if (r.kind != monitors::DeviceKind::FX || r.fx == nullptr || !r.fx->operatingModeCode ||
        !r.fx->acModeCode || !r.fx->miscBits)
        return "";
    const int mode = *r.fx->operatingModeCode;
    json c;
    // Codes other than 0 and 1 count as "On", since the select has no further option to show them
    // with.
    c["inverter"] = mode == 0 ? "Off" : mode == 1 ? "Search" : "On";
    c["ac_input"] = *r.fx->acModeCode == 2 ? "Use" : "Drop";
    // Bit 7 alone decides: 130 has it set and gives "ON", 2 does not and gives "OFF".
    c["aux"] = (*r.fx->miscBits & 128) != 0 ? "ON" : "OFF";
    return c.dump();
}

std::optional<MqttCommand> ParseMqttCommand(const std::string& prefix, const std::string& topic,
                                            const std::string& payload) {
    // The slash belongs to the comparison: without it, prefix "kestrano" would also accept topics
    // that start with "kestrano2".
    const std::string head = prefix + "/";
    if (topic.rfind(head, 0) != 0)
        return std::nullopt;
    // With prefix "kestrano", the topic "kestrano/10/ac_input/set" leaves "10/ac_input/set". The
    // token "10" becomes address ':', the remainder selects the "ac_input" entity, and payload
    // "Drop" gives FxCommand::Drop.
    const std::string rest = topic.substr(head.size());
    const std::size_t slash = rest.find('/');
    if (slash == std::string::npos)
        return std::nullopt;
    const std::string token = rest.substr(0, slash);
    char address = 0;
    if (token == "10")
        address = ':';
    else if (token.size() == 1 && token[0] >= '0' && token[0] <= '9')
        address = token[0];
    else
        return std::nullopt;
    for (const ControlEntity& e : kControls) {
        if (rest.substr(slash + 1) != std::string(e.key) + "/set")
            continue;
        // Payloads are compared exactly, case included: "on" is not an option of the inverter,
        // "On" is.
        for (std::size_t i = 0; i < e.count; ++i)
            if (payload == e.payloads[i].first)
                return MqttCommand{address, e.payloads[i].second};
        // The keys differ from each other, so once the topic has matched no later entity can.
        return std::nullopt;
    }
    return std::nullopt;
}

std::vector<MqttMessage> AlarmsDiscovery(const MqttSettings& s) {
    const std::string& prefix = s.topicPrefix;
    const std::string stateTopic = prefix + "/alarms";
    const json availability = Availability(prefix, "");
    std::vector<MqttMessage> out;
    for (const Flag& f : kFlags) {
        const std::string id = AlarmId(prefix, f.key);
        json c = Config("binary_sensor", id, f.name, stateTopic,
                        std::string("{{ 'ON' if value_json.") + f.key + " else 'OFF' }}");
        c.update(availability);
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

std::vector<MqttMessage> Withdrawal(const MqttAnnounced& old, const MqttSettings& now) {
    std::vector<MqttMessage> out;
    // An empty prefix means nothing has been announced yet.
    if (old.topicPrefix.empty())
        return out;
    const bool topicsMoved = old.topicPrefix != now.topicPrefix;
    // A config's topic contains the discovery prefix and its id the topic prefix, so a change of
    // either moves it. The state topics move with the topic prefix alone.
    const bool configsMoved = topicsMoved || old.discoveryPrefix != now.discoveryPrefix;
    if (!configsMoved)
        return out;
    // The old prefixes are put into the current settings, so the ordinary discovery functions
    // produce the very topics used before.
    MqttSettings was = now;
    was.topicPrefix = old.topicPrefix;
    was.discoveryPrefix = old.discoveryPrefix;
    // Only the topics are kept; the empty payload makes the broker drop the retained message.
    const auto clear = [&out](const std::vector<MqttMessage>& configs) {
        for (const MqttMessage& m : configs)
            out.push_back({m.topic, ""});
    };
    clear(AlarmsDiscovery(was));
    for (char address : old.devices) {
        // The kind is not kept: every kind's ids are cleared.
        for (const monitors::KindCatalogue& k : monitors::Catalogues())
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

MqttPublisher::MqttPublisher(std::unique_ptr<platform::MqttClient> client,
                             std::unique_ptr<platform::Timer> retryTimer, MqttSettings settings,
                             MqttAnnounced announced, const platform::Clock* clock)
    : client_(std::move(client)), retryTimer_(std::move(retryTimer)),
      settings_(std::move(settings)), announced_(std::move(announced)), clock_(clock) {
    // The callbacks hold `this`, so the object must stay where it is while they are set. Nothing
    // connects before Start.
    client_->onConnected = [this] { OnConnected(); };
    client_->onDisconnected = [this](platform::MqttFailure r, const std::string& t) {
        OnDisconnected(r, t);
    };
    client_->onMessage = [this](const std::string& t, const std::string& p, bool retained) {
        OnMessage(t, p, retained);
    };
    retryTimer_->SetEnabled(false);
    retryTimer_->onTick = [this] {
        // One shot: the next wait is set by the outcome of this attempt.
        retryTimer_->SetEnabled(false);
        Connect();
    };
}

MqttPublisher::~MqttPublisher() {
    // The client and the timer are destroyed after this body. With their callbacks cut, nothing
    // they do while closing can reach a publisher that is half gone.
    retryTimer_->SetEnabled(false);
    retryTimer_->onTick = nullptr;
    client_->onConnected = nullptr;
    client_->onDisconnected = nullptr;
    client_->onMessage = nullptr;
}

std::string MqttPublisher::Endpoint() const {
    return settings_.host + ":" + text::IntText(settings_.port);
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
    platform::MqttConnectOptions o;
    o.host = settings_.host;
    o.port = settings_.port;
    o.user = settings_.user;
    o.password = settings_.password;
    // The will lets the broker say "offline" for this instance when the connection breaks without
    // a Disconnect.
    o.willTopic = StatusTopic();
    o.willPayload = "offline";
    o.tls = settings_.tls;
    client_->Connect(o);
}

void MqttPublisher::Stop() {
    if (stopped_)
        return;
    // Set before Disconnect, so that an OnDisconnected it brings about returns early and does not
    // start the retry timer again.
    stopped_ = true;
    retryTimer_->SetEnabled(false);
    // A will is sent only on an unclean end: say it ourselves.
    if (connected_)
        Send(StatusTopic(), "offline");
    client_->Disconnect();
    connected_ = false;
    downSince_.reset();
    announcedNow_.clear();
}

void MqttPublisher::Send(const std::string& topic, const std::string& payload) {
    // Retained, so a subscriber that arrives later gets the last value at once, and an empty
    // payload deletes what is stored.
    client_->Publish(topic, payload, true, kQos);
}

void MqttPublisher::Status(const std::string& text) {
    if (onStatus)
        onStatus(text);
}

void MqttPublisher::OnConnected() {
    connected_ = true;
    downSince_.reset();
    retryS_ = kFirstRetryS;
    retryTimer_->SetEnabled(false);
    // Announcements count per connection: the broker may have lost its retained messages in
    // between, so every known device is announced anew.
    announcedNow_.clear();
    // What the old prefixes left goes before anything new is said, so that
    // an id both share ends with the new config.
    for (const MqttMessage& m : Withdrawal(announced_, settings_))
        Send(m.topic, m.payload);
    if (announced_.topicPrefix != settings_.topicPrefix ||
        announced_.discoveryPrefix != settings_.discoveryPrefix) {
        // Recorded once the withdrawal is sent, so the next connect sees no difference and does
        // not clear the new configs. Devices not met yet are added by Remember.
        announced_ = {settings_.topicPrefix, settings_.discoveryPrefix, ""};
        for (const auto& d : devices_)
            announced_.devices += d.first;
        if (onAnnounced)
            onAnnounced(announced_);
    }
    Send(StatusTopic(), "online");
    for (const MqttMessage& m : AlarmsDiscovery(settings_))
        Send(m.topic, m.payload);
    for (const auto& [address, d] : devices_)
        Announce(address, d);
    // At most once: a command the broker sent twice must not act twice.
    if (settings_.control)
        for (const char* key : {"inverter", "ac_input", "aux"})
            client_->Subscribe(settings_.topicPrefix + "/+/" + key + "/set", 0);
    Status("MQTT connected to " + Endpoint());
}

void MqttPublisher::OnDisconnected(platform::MqttFailure reason, const std::string& text) {
    connected_ = false;
    announcedNow_.clear();
    if (stopped_)
        return;
    // Also reached by each failed retry, so the first loss is kept as the start of the outage
    // until a connect or Stop clears it. The clock may be null.
    if (!downSince_ && clock_)
        downSince_ = clock_->Now();
    const int wait = retryS_;
    const std::string retry = "; retrying in " + text::IntText(wait) + " s";
    const std::string why = text.empty() ? std::string() : " (" + text + ")";
    switch (reason) {
    case platform::MqttFailure::LoginRefused:
        Status("MQTT broker " + Endpoint() + " refused the login" + retry);
        break;
    case platform::MqttFailure::Refused:
        Status("MQTT broker " + Endpoint() + " refused the connection" + why + retry);
        break;
    case platform::MqttFailure::Unreachable:
        Status("MQTT broker " + Endpoint() + " unreachable" + why + retry);
        break;
    case platform::MqttFailure::Lost:
        Status("MQTT connection to " + Endpoint() + " lost" + why + retry);
        break;
    }
    retryTimer_->SetInterval(wait * 1000);
    retryTimer_->SetEnabled(true);
    // The wait just announced is doubled for the next failure: 10 s is followed by 20 and 40, up
    // to kMaxRetryS. OnConnected and Start go back to the first wait.
    retryS_ = std::min(wait * 2, kMaxRetryS);
}

void MqttPublisher::Remember(char address) {
    // `devices` holds one character per address. A known address returns here, so onAnnounced is
    // called only when the list has grown.
    if (announced_.devices.find(address) != std::string::npos)
        return;
    announced_.topicPrefix = settings_.topicPrefix;
    announced_.discoveryPrefix = settings_.discoveryPrefix;
    announced_.devices += address;
    if (onAnnounced)
        onAnnounced(announced_);
}

void MqttPublisher::Announce(char address, const Device& d) {
    for (const MqttMessage& m : DeviceDiscovery(settings_, address, d.kind, d.model))
        Send(m.topic, m.payload);
    if (d.kind == monitors::DeviceKind::FX) {
        for (const MqttMessage& m : ControlDiscovery(settings_, address, d.model))
            Send(m.topic, m.payload);
        // Sent again with the next record.
        devices_[address].control.clear();
    }
    // `d` is the entry of this address in devices_, so the lookup adds nothing, even while
    // OnConnected walks the map. A device gone stale while offline is announced as offline.
    SendAvailability(address, !devices_[address].stale);
    announcedNow_.insert(address);
    Remember(address);
}

void MqttPublisher::SendAvailability(char address, bool available) {
    Send(DeviceTopic(settings_.topicPrefix, address, "availability"),
         available ? "online" : "offline");
}

void MqttPublisher::SendState(const monitors::DeviceMonitor& w) {
    const monitors::DeviceReadings r = w.Readings();
    json state = StateOf(r);
    const int day = DayKey(w);
    for (const monitors::CatalogueRow& row : monitors::CatalogueOf(r.kind).rows) {
        // A sum without a value stays null and leaves the held figure alone.
        if (!DaySum(row) || !state[row.key].is_number())
            continue;
        // A sum the window corrected down (a day's log replayed, a record
        // taken twice) would read as a new meter cycle: hold the highest.
        auto& [lastDay, last] = energies_[{w.Address(), row.key}];
        const double now = state[row.key].get<double>();
        // After 12.4 was sent, a 12.1 of the same day goes out as 12.4. On the next day the dates
        // differ, so 0 passes and starts the new day. A fresh entry takes its first value the same
        // way. The figures survive a reconnect, as OnConnected does not touch them.
        if (lastDay == day && now < last)
            state[row.key] = last;
        else
            lastDay = day, last = now;
    }
    Send(DeviceTopic(settings_.topicPrefix, w.Address(), "state"), state.dump());
}

void MqttPublisher::Refresh(const monitors::DeviceMonitor& w, Device& d) {
    d.kind = KindOf(w);
    // The model shows in the device's name: a record that tells it anew
    // announces the device again.
    const std::string model = monitors::ModelName(w.Readings());
    if (d.model != model) {
        d.model = model;
        // Forgetting the announcement is enough: PublishDevice announces a device missing from the
        // set before sending its state. Until then SendControl holds back.
        announcedNow_.erase(w.Address());
    }
}

void MqttPublisher::PublishDevice(const monitors::DeviceMonitor& w) {
    Device& d = devices_[w.Address()];
    // Done before the connection is looked at, so kind and model are known when OnConnected
    // announces a device first met while offline.
    Refresh(w, d);
    if (!connected_)
        return;
    if (!announcedNow_.count(w.Address()))
        Announce(w.Address(), d);
    SendState(w);
}

void MqttPublisher::PublishAlarms(const settings::RunTime& rt) {
    if (connected_)
        Send(settings_.topicPrefix + "/alarms", AlarmsJson(rt));
}

void MqttPublisher::SendControl(const monitors::DeviceMonitor& w, Device& d) {
    if (!settings_.control || !connected_ || !announcedNow_.count(w.Address()))
        return;
    const std::string state = ControlStateJson(w);
    // Sent on change only. Announce clears the remembered text, and since a state to be sent is
    // never empty, the next record then sends it again.
    if (state.empty() || state == d.control)
        return;
    d.control = state;
    Send(DeviceTopic(settings_.topicPrefix, w.Address(), "control"), state);
}

// Control off drops messages silently; a retained or unreadable one is reported through
// onCommandRefused. An accepted command publishes nothing here: the new state shows once a record
// confirms it.
void MqttPublisher::OnMessage(const std::string& topic, const std::string& payload, bool retained) {
    if (!settings_.control)
        return;
    auto refuse = [this](const std::string& why) {
        if (onCommandRefused)
            onCommandRefused(why);
    };
    // A stored command would act again at every connect.
    if (retained) {
        refuse("Retained MQTT command on " + EscapeForDisplay(topic, 200) + " ignored");
        return;
    }
    const auto c = ParseMqttCommand(settings_.topicPrefix, topic, payload);
    if (!c) {
        refuse("MQTT command on " + EscapeForDisplay(topic, 200) + " refused: payload '" +
               EscapeForDisplay(payload, 40) + "' is not one of its options");
        return;
    }
    if (onCommand)
        onCommand(c->address, c->command);
}

void MqttPublisher::RecordSeen(const monitors::DeviceMonitor& w, std::uint64_t tickMs) {
    Device& d = devices_[w.Address()];
    Refresh(w, d);
    d.lastTick = tickMs;
    d.seen = true;
    // A device that is current needs only its control state here; its values go out through
    // PublishDevice.
    if (!d.stale) {
        SendControl(w, d);
        return;
    }
    // Cleared even without a connection: Announce reads the flag at the next connect and then says
    // "online".
    d.stale = false;
    if (!connected_)
        return;
    if (!announcedNow_.count(w.Address()))
        Announce(w.Address(), d);
    // The values of now before the device counts as current again.
    SendState(w);
    SendControl(w, d);
    SendAvailability(w.Address(), true);
}

void MqttPublisher::MarkStale(char address, Device& d) {
    if (d.stale)
        return;
    // The flag is kept even when nothing can be sent, so Announce reports it later. Repeated calls
    // return above and send "offline" once.
    d.stale = true;
    if (connected_ && announcedNow_.count(address))
        SendAvailability(address, false);
}

// `tickMs` must come from the same clock as RecordSeen's and not lie before it: the difference is
// unsigned and would wrap to a huge age. An age of exactly kStaleMs already counts. Devices
// without a record have no tick to compare and are skipped.
void MqttPublisher::CheckStale(std::uint64_t tickMs) {
    for (auto& [address, d] : devices_)
        if (d.seen && tickMs - d.lastTick >= kStaleMs)
            MarkStale(address, d);
}

// Ignores age and `seen`, so devices that have had no record are marked too.
void MqttPublisher::MarkAllStale() {
    for (auto& [address, d] : devices_)
        MarkStale(address, d);
}

bool MqttPublisher::Available(char address) const {
    const auto it = devices_.find(address);
    // An address that was never met counts as unavailable.
    return it != devices_.end() && !it->second.stale;
}

} // namespace kestrano::mqtt
