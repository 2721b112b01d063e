#pragma once
// Publishes what the device windows show to an MQTT broker, for Home
// Assistant and the like: one retained state object per device a minute,
// the alarm flags, an "online"/"offline" status with a last will, and Home
// Assistant's discovery configs on every connect. The broker connection is
// retried with a growing back-off; while it is down, nothing is queued.

#include "monitors/DeviceReadings.h"
#include "platform/Mqtt.h"
#include "platform/Platform.h"
#include "settings/Settings.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace kestrano {

class DeviceMonitor;

// The MQTT part of the general settings.
struct MqttSettings {
    bool enabled = false;
    std::string host;
    int port = 0;
    std::string user;
    std::string password;
    std::string topicPrefix;
    bool tls = false;
    friend bool operator==(const MqttSettings&, const MqttSettings&) = default;
};
MqttSettings MqttSettingsOf(const GeneralSettings& s);

// The device kind of the window's readings.
DeviceKind KindOf(const DeviceMonitor& w);

// The address as it stands in topics and object ids: itself, except the
// eleventh FX (':'), which no Home Assistant object id may contain.
std::string AddressToken(char address);

// The retained state object of a device window, from its readings, as JSON
// text: numbers as the grid shows them (null where it shows none), the status
// labels as they read.
std::string DeviceStateJson(const DeviceMonitor& w);
// The alarm flags and the smoothed PV voltage.
std::string AlarmsJson(const RunTime& rt);

struct MqttMessage {
    std::string topic;
    std::string payload;
};
// Home Assistant discovery configs of one device's values.
std::vector<MqttMessage> DeviceDiscovery(const std::string& prefix, char address, DeviceKind kind);
// Discovery configs of the alarm flags (binary sensors) and the PV voltage.
std::vector<MqttMessage> AlarmsDiscovery(const std::string& prefix);

class MqttPublisher {
  public:
    static constexpr int kFirstRetryS = 1;
    static constexpr int kMaxRetryS = 60;

    MqttPublisher(std::unique_ptr<ui::MqttClient> client, std::unique_ptr<ui::Timer> retryTimer,
                  MqttSettings settings);
    ~MqttPublisher();

    MqttPublisher(const MqttPublisher&) = delete;
    MqttPublisher& operator=(const MqttPublisher&) = delete;

    // The first connection attempt; returns at once.
    void Start();
    // "offline" and an orderly disconnect; no retry after it.
    void Stop();

    // The state of `w` and the alarms of `rt`, when connected. A device not
    // yet announced in this connection gets its discovery configs first.
    void PublishDevice(const DeviceMonitor& w, const RunTime& rt);

    bool Connected() const { return connected_; }
    // The wait before the retry now scheduled (or the next one), in seconds.
    int RetryDelayS() const { return retryS_; }
    bool RetryPending() const;
    const std::string& Prefix() const { return settings_.topicPrefix; }
    std::string StatusTopic() const { return settings_.topicPrefix + "/status"; }
    // "host:port" of the broker, as the status texts name it.
    std::string Endpoint() const;

    // Status-line texts: connected, login refused, unreachable, lost.
    std::function<void(const std::string& text)> onStatus;

  private:
    void Connect();
    void OnConnected();
    void OnDisconnected(ui::MqttFailure reason, const std::string& text);
    void Announce(char address, DeviceKind kind);
    void Send(const std::string& topic, const std::string& payload);
    void Status(const std::string& text);

    std::unique_ptr<ui::MqttClient> client_;
    std::unique_ptr<ui::Timer> retryTimer_;
    MqttSettings settings_;
    bool connected_ = false;
    bool stopped_ = false;
    int retryS_ = kFirstRetryS;
    std::map<char, DeviceKind> devices_; // every device seen, announced on each connect
    std::set<char> announced_;           // announced in this connection
};

} // namespace kestrano
