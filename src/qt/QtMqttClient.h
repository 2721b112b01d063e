#pragma once
// The MQTT broker connection on libmosquitto, driven by the Qt event loop:
// the library's socket is watched with socket notifiers and its keep-alive
// runs from a one-second timer. No thread of the library's own runs, and
// nothing here blocks but the host name lookup, which runs in Qt's lookup
// thread before the library sees an address. A name's addresses are tried in
// turn (localhost is ::1 and 127.0.0.1, a broker often listens on one), and
// the library is handed the first that takes a connection.

#include "platform/Mqtt.h"

#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QSocketNotifier>
#include <QTimer>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct mosquitto;
struct mosquitto_message;
class QHostInfo;
class QTcpSocket;

namespace kestrano::qt {

class QtMqttClient : public QObject, public platform::MqttClient {
    Q_OBJECT

  public:
    explicit QtMqttClient(QObject* parent = nullptr);
    ~QtMqttClient() override;

    void Connect(const platform::MqttConnectOptions& options) override;
    void Publish(const std::string& topic, const std::string& payload, bool retain,
                 int qos) override;
    void Subscribe(const std::string& filter, int qos) override;
    void Disconnect() override;
    bool IsConnected() const override { return connected_; }

    // An exception thrown by a handler must not unwind through Qt's event
    // loop: it is handed here (the caller's error report), or to stderr.
    std::function<void(const std::string& text)> onHandlerError;

  private:
    void OnLookedUp(const QHostInfo& info);
    void TryNextAddress();
    void DropProbe();
    // `address` is an address literal, or the name itself (TLS checks the
    // certificate against it) to be reached over `family`.
    void Start(const std::string& address,
               QAbstractSocket::NetworkLayerProtocol family = QAbstractSocket::AnyIPProtocol);
    void OnReadable();
    void OnWritable();
    void OnMisc();
    void OnConnectTimeout();
    void UpdateWriteWatch();
    // Ends the attempt or connection: frees the library's state, then raises
    // onDisconnected once.
    void Fail(platform::MqttFailure reason, const std::string& text);
    void Teardown();
    // Ends a read, write or keep-alive step that the library failed.
    void StepFailed(int rc, int savedErrno);

    static void OnConnack(mosquitto* m, void* self, int rc);
    static void OnLibDisconnect(mosquitto* m, void* self, int rc);
    static void OnLibMessage(mosquitto* m, void* self, const mosquitto_message* message);
    // Messages the library handed in during a read, raised after it.
    struct Received {
        std::string topic;
        std::string payload;
        bool retained = false;
    };
    std::vector<Received> received_;

    platform::MqttConnectOptions options_;
    mosquitto* mosq_ = nullptr;
    std::unique_ptr<QSocketNotifier> readWatch_;
    std::unique_ptr<QSocketNotifier> writeWatch_;
    QTimer miscTimer_;
    QTimer connectTimer_;
    int lookupId_ = -1;
    QList<QHostAddress> addresses_; // of the name, in the resolver's order
    qsizetype nextAddress_ = 0;
    QTcpSocket* probe_ = nullptr; // the address being tried
    std::string probeError_;
    int attempt_ = 0; // tells a stale lookup or deferred failure from the current one
    bool active_ = false;
    bool connected_ = false;
    int connackRc_ = -1;
};

// The maker the app hands to the main window.
std::unique_ptr<platform::MqttClient> CreateMqttClient();

} // namespace kestrano::qt
