#pragma once
// An MQTT broker connection, opened without blocking; every event comes on
// the program's thread. The client makes one attempt per Connect: retrying
// is the caller's business.

#include <functional>
#include <string>

namespace kestrano::platform {

struct MqttConnectOptions {
    std::string host;
    int port = 1883;
    std::string user; // empty: no login
    std::string password;
    std::string willTopic; // empty: no last will
    std::string willPayload;
    bool tls = false;
    int keepAliveS = 30;
    int connectTimeoutMs = 10000;
};

// Why a connection failed or ended.
enum class MqttFailure {
    LoginRefused, // the broker refused the user name or password
    Refused,      // the broker refused the connection for another reason
    Unreachable,  // no connection came about (refused port, no route, time-out)
    Lost,         // an established connection ended
};

class MqttClient {
  public:
    virtual ~MqttClient() = default;
    // Starts connecting and returns at once; onConnected or onDisconnected
    // follows, never from inside this call. A new attempt drops any earlier
    // connection without events.
    virtual void Connect(const MqttConnectOptions& options) = 0;
    // Queues a message; ignored unless connected. `qos` is 0, 1 or 2.
    virtual void Publish(const std::string& topic, const std::string& payload, bool retain,
                         int qos) = 0;
    // Asks for the messages of a topic filter at `qos`; ignored unless
    // connected. A new connection subscribes anew.
    virtual void Subscribe(const std::string& filter, int qos) = 0;
    // Orderly end (no last will); raises no event.
    virtual void Disconnect() = 0;
    virtual bool IsConnected() const = 0;

    std::function<void()> onConnected;
    // A message of a subscribed filter; `retained` when the broker sent one
    // it had stored rather than one published now.
    std::function<void(const std::string& topic, const std::string& payload, bool retained)>
        onMessage;
    // Once per attempt or connection; `text` says why in the library's words.
    std::function<void(MqttFailure reason, const std::string& text)> onDisconnected;
};

} // namespace kestrano::platform
