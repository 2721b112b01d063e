#pragma once
// Publishes what the device windows show to an MQTT broker, for Home
// Assistant and the like: one retained state object per device a minute,
// the alarm flags, an "online"/"offline" status with a last will, a
// per-device availability that follows the device's records, and Home
// Assistant's discovery configs on every connect. Every topic, id and
// device identifier carries the topic prefix, so several instances share a
// broker. The broker connection is retried with a growing back-off; while it
// is down, nothing is queued.

#include "control/FxCommand.h"
#include "monitors/DeviceReadings.h"
#include "platform/Mqtt.h"
#include "platform/Platform.h"
#include "settings/Settings.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace kestrano::monitors {
class DeviceMonitor;
}

namespace kestrano::mqtt {

// The MQTT part of the general settings.
struct MqttSettings {
    bool enabled = false;
    std::string host;
    int port = 0;
    std::string user;
    std::string password;
    std::string topicPrefix;
    bool tls = false;
    std::string discoveryPrefix = "homeassistant";
    // Control/Enabled: the FX's command entities and topics.
    bool control = false;
    friend bool operator==(const MqttSettings&, const MqttSettings&) = default;
};
MqttSettings MqttSettingsOf(const settings::GeneralSettings& s);

// What discovery was last published for (the settings file keeps it), so
// that a change of either prefix removes the configs it left behind.
struct MqttAnnounced {
    std::string topicPrefix; // empty: nothing known
    std::string discoveryPrefix;
    std::string devices; // the addresses announced, in order
    friend bool operator==(const MqttAnnounced&, const MqttAnnounced&) = default;
};

// The device kind of the window's readings.
monitors::DeviceKind KindOf(const monitors::DeviceMonitor& w);

// The address as it stands in topics and object ids: itself, except the
// eleventh FX (':'), which no Home Assistant object id may contain.
std::string AddressToken(char address);
// The topic prefix as it stands in ids and config topics: characters other
// than letters, digits, '_' and '-' become '_' ("solar/shed" -> "solar_shed").
std::string PrefixToken(const std::string& topicPrefix);

// The retained state object of a device window, from its readings, as JSON
// text: numbers as the grid shows them (null where it shows none), the
// status values without their captions ("Silent"; no error is "none").
std::string DeviceStateJson(const monitors::DeviceMonitor& w);
// The alarm flags and the smoothed PV voltage the StarGate is sent.
std::string AlarmsJson(const settings::RunTime& rt);

struct MqttMessage {
    std::string topic;
    std::string payload;
};
// Home Assistant discovery configs of one device's values, one a row of its
// kind's catalogue; `model` names the device (the kind's name when empty).
std::vector<MqttMessage> DeviceDiscovery(const MqttSettings& s, char address,
                                         monitors::DeviceKind kind, const std::string& model = "");
// The FX's command entities (selects "Inverter" and "AC input", switch
// "Aux output"); with control off, the same config topics with empty
// payloads, which take the entities away.
std::vector<MqttMessage> ControlDiscovery(const MqttSettings& s, char address,
                                          const std::string& model = "");
// The control state of an FX as its records show it, as JSON text:
// {"inverter":"On"|"Search"|"Off","ac_input":"Use"|"Drop","aux":"ON"|"OFF"};
// empty before its record brought the fields.
std::string ControlStateJson(const monitors::DeviceMonitor& w);
// A command message: the FX address and command of `topic` and `payload`
// (`<prefix>/<address>/inverter/set` "On", "Search" or "Off",
// `.../ac_input/set` "Use" or "Drop", `.../aux/set` "ON" or "OFF"); none for
// anything else.
struct MqttCommand {
    char address = '0';
    control::FxCommand command = control::FxCommand::On;
};
std::optional<MqttCommand> ParseMqttCommand(const std::string& prefix, const std::string& topic,
                                            const std::string& payload);
// Discovery configs of the alarm flags (binary sensors) and the PV voltage.
std::vector<MqttMessage> AlarmsDiscovery(const MqttSettings& s);
// Empty retained payloads for whatever `old` announced that `now` does not
// publish again: configs under the old ids, and the old state topics.
std::vector<MqttMessage> Withdrawal(const MqttAnnounced& old, const MqttSettings& now);

class MqttPublisher {
  public:
    static constexpr int kFirstRetryS = 1;
    static constexpr int kMaxRetryS = 60;
    // A device with no record for this long is unavailable.
    static constexpr std::uint64_t kStaleMs = 60000;

    // `clock`, when given, dates the moment the broker was lost.
    MqttPublisher(std::unique_ptr<platform::MqttClient> client,
                  std::unique_ptr<platform::Timer> retryTimer, MqttSettings settings,
                  MqttAnnounced announced = {}, const platform::Clock* clock = nullptr);
    ~MqttPublisher();

    MqttPublisher(const MqttPublisher&) = delete;
    MqttPublisher& operator=(const MqttPublisher&) = delete;

    // The first connection attempt; returns at once.
    void Start();
    // "offline" and an orderly disconnect; no retry after it.
    void Stop();

    // The state of `w`, when connected. A device not yet announced in this
    // connection, or whose model a record told anew, gets its discovery
    // configs first.
    void PublishDevice(const monitors::DeviceMonitor& w);
    // The alarm flags and the smoothed PV voltage, when connected: once a
    // minute, as the StarGate gets them.
    void PublishAlarms(const settings::RunTime& rt);
    // A record of `w` came at `tickMs`: an unavailable device is available
    // again, with its state of now.
    void RecordSeen(const monitors::DeviceMonitor& w, std::uint64_t tickMs);
    // Marks unavailable every device whose last record is kStaleMs old.
    void CheckStale(std::uint64_t tickMs);
    // The MATE fell silent: every device is unavailable until its next record.
    void MarkAllStale();
    bool Available(char address) const;

    bool Connected() const { return connected_; }
    // When the broker was lost, or the first attempt to reach it failed,
    // until a connection is made again; kept through the retries between.
    // Empty while connected, after Stop, and without a clock.
    const std::optional<text::DateTime>& DownSince() const { return downSince_; }
    bool RetryPending() const;
    std::string StatusTopic() const { return settings_.topicPrefix + "/status"; }
    // "host:port" of the broker, as the status texts name it.
    std::string Endpoint() const;
    const MqttAnnounced& Announced() const { return announced_; }

    // Status-line texts: connected, login refused, unreachable, lost.
    std::function<void(const std::string& text)> onStatus;
    // A valid command message published now (never a retained one), with
    // control on.
    std::function<void(char address, control::FxCommand command)> onCommand;
    // Command messages not acted on: retained, or not a command.
    std::function<void(const std::string& text)> onCommandRefused;
    // What discovery now stands for changed: to be kept for the next start.
    std::function<void(const MqttAnnounced&)> onAnnounced;

  private:
    struct Device {
        monitors::DeviceKind kind = monitors::DeviceKind::FX;
        std::string model; // as last announced
        std::uint64_t lastTick = 0;
        bool seen = false; // lastTick is a record's
        bool stale = false;
        std::string control; // the control state last sent
    };
    void OnMessage(const std::string& topic, const std::string& payload, bool retained);
    void SendControl(const monitors::DeviceMonitor& w, Device& d);

    void Connect();
    void OnConnected();
    void OnDisconnected(platform::MqttFailure reason, const std::string& text);
    void Announce(char address, const Device& d);
    void Refresh(const monitors::DeviceMonitor& w, Device& d);
    void SendState(const monitors::DeviceMonitor& w);
    void SendAvailability(char address, bool available);
    void Send(const std::string& topic, const std::string& payload);
    void Status(const std::string& text);
    void Remember(char address);
    void MarkStale(char address, Device& d);

    std::unique_ptr<platform::MqttClient> client_;
    std::unique_ptr<platform::Timer> retryTimer_;
    MqttSettings settings_;
    MqttAnnounced announced_;
    const platform::Clock* clock_ = nullptr;
    bool connected_ = false;
    bool stopped_ = false;
    std::optional<text::DateTime> downSince_;
    int retryS_ = kFirstRetryS;
    std::map<char, Device> devices_; // every device seen, announced on each connect
    std::set<char> announcedNow_;    // announced in this connection
    // The day's energies as last published, per device and key, with the
    // day they belong to: within a day a published energy never falls.
    std::map<std::pair<char, std::string>, std::pair<int, double>> energies_;
};

} // namespace kestrano::mqtt
