#include "qt/QtMqttClient.h"

#include "qt/Guarded.h"

#include <QHostAddress>
#include <QHostInfo>
#include <QString>
#include <QTcpSocket>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <iostream>
#include <mosquitto.h>

namespace kestrano::qt {

namespace {

constexpr int kMiscIntervalMs = 1000;
// Trusted roots for TLS: the system's, unless OpenSSL's usual variables
// name a bundle or a folder of the user's own (a broker with a private CA).
constexpr const char* kCaPath = "/etc/ssl/certs";

void TrustedRoots(const char*& file, const char*& dir) {
    file = std::getenv("SSL_CERT_FILE");
    dir = std::getenv("SSL_CERT_DIR");
    if (file != nullptr && *file == '\0')
        file = nullptr;
    if (dir != nullptr && *dir == '\0')
        dir = nullptr;
    if (file == nullptr && dir == nullptr)
        dir = kCaPath;
}

// libmosquitto, and with it OpenSSL (about 2 MB of resident pages), is
// loaded when a broker connection is first made, so a service without MQTT
// never maps it.
#define KESTRANO_MOSQUITTO_CALLS(X)                                                                \
    X(mosquitto_connack_string)                                                                    \
    X(mosquitto_connect_bind_async)                                                                \
    X(mosquitto_connect_callback_set)                                                              \
    X(mosquitto_destroy)                                                                           \
    X(mosquitto_disconnect)                                                                        \
    X(mosquitto_disconnect_callback_set)                                                           \
    X(mosquitto_int_option)                                                                        \
    X(mosquitto_lib_init)                                                                          \
    X(mosquitto_loop_misc)                                                                         \
    X(mosquitto_loop_read)                                                                         \
    X(mosquitto_loop_write)                                                                        \
    X(mosquitto_message_callback_set)                                                              \
    X(mosquitto_new)                                                                               \
    X(mosquitto_publish)                                                                           \
    X(mosquitto_socket)                                                                            \
    X(mosquitto_strerror)                                                                          \
    X(mosquitto_subscribe)                                                                         \
    X(mosquitto_tls_set)                                                                           \
    X(mosquitto_username_pw_set)                                                                   \
    X(mosquitto_want_write)                                                                        \
    X(mosquitto_will_set)

struct MosquittoApi {
// A name, which parentheses would break.
// NOLINTNEXTLINE(bugprone-macro-parentheses)
#define KESTRANO_DECLARE(f) decltype(&::f) f = nullptr;
    KESTRANO_MOSQUITTO_CALLS(KESTRANO_DECLARE)
#undef KESTRANO_DECLARE
};

// The library's calls, or null when it is not installed. Loaded and
// initialised once, kept for the life of the process.
const MosquittoApi* LoadLibrary() {
    static const MosquittoApi* api = []() -> const MosquittoApi* {
        void* lib = ::dlopen("libmosquitto.so.1", RTLD_NOW | RTLD_LOCAL);
        if (lib == nullptr)
            return nullptr;
        static MosquittoApi loaded;
        bool complete = true;
#define KESTRANO_LOAD(f)                                                                           \
    loaded.f = reinterpret_cast<decltype(&::f)>(::dlsym(lib, #f));                                 \
    complete = complete && loaded.f != nullptr;
        KESTRANO_MOSQUITTO_CALLS(KESTRANO_LOAD)
#undef KESTRANO_LOAD
        if (!complete)
            return nullptr;
        loaded.mosquitto_lib_init();
        return &loaded;
    }();
    return api;
}

// Only reached once LoadLibrary() succeeded (Start checks it).
const MosquittoApi& Lib() {
    return *LoadLibrary();
}

std::string ErrorText(int rc, int savedErrno) {
    if (rc == MOSQ_ERR_ERRNO)
        return std::strerror(savedErrno);
    return Lib().mosquitto_strerror(rc);
}

} // namespace

QtMqttClient::QtMqttClient(QObject* parent) : QObject(parent) {
    miscTimer_.setInterval(kMiscIntervalMs);
    connect(&miscTimer_, &QTimer::timeout, this, &QtMqttClient::OnMisc);
    connectTimer_.setSingleShot(true);
    connect(&connectTimer_, &QTimer::timeout, this, &QtMqttClient::OnConnectTimeout);
}

QtMqttClient::~QtMqttClient() {
    Teardown();
}

void QtMqttClient::Connect(const platform::MqttConnectOptions& options) {
    Teardown();
    options_ = options;
    ++attempt_;
    active_ = true;
    connectTimer_.start(options_.connectTimeoutMs);
    QHostAddress literal;
    if (literal.setAddress(QString::fromStdString(options_.host))) {
        Start(options_.host);
        return;
    }
    // The library would resolve the name in this thread, blocking, and try
    // only the first address that does not fail at once: Qt resolves it in
    // its own thread, and each address is tried here in turn.
    lookupId_ = QHostInfo::lookupHost(QString::fromStdString(options_.host), this,
                                      &QtMqttClient::OnLookedUp);
}

void QtMqttClient::OnLookedUp(const QHostInfo& info) {
    if (info.lookupId() != lookupId_ || !active_)
        return;
    lookupId_ = -1;
    if (info.error() != QHostInfo::NoError || info.addresses().isEmpty()) {
        Fail(platform::MqttFailure::Unreachable, info.errorString().toStdString());
        return;
    }
    addresses_ = info.addresses();
    nextAddress_ = 0;
    probeError_.clear();
    TryNextAddress();
}

// A plain TCP connection tells the address that answers; the broker sees it
// open and close before the real one.
void QtMqttClient::TryNextAddress() {
    DropProbe();
    if (nextAddress_ >= addresses_.size()) {
        Fail(platform::MqttFailure::Unreachable, probeError_);
        return;
    }
    const QHostAddress address = addresses_[nextAddress_++];
    probe_ = new QTcpSocket(this);
    connect(probe_, &QTcpSocket::connected, this, [this, address] {
        DropProbe();
        if (options_.tls)
            Start(options_.host, address.protocol());
        else
            Start(address.toString().toStdString());
    });
    connect(probe_, &QTcpSocket::errorOccurred, this, [this, address] {
        probeError_ = address.toString().toStdString() + ": " + probe_->errorString().toStdString();
        TryNextAddress();
    });
    probe_->connectToHost(address, static_cast<quint16>(options_.port));
}

void QtMqttClient::DropProbe() {
    if (probe_ == nullptr)
        return;
    probe_->disconnect(this);
    probe_->abort();
    probe_->deleteLater(); // it may be inside its own signal
    probe_ = nullptr;
}

void QtMqttClient::Start(const std::string& address, QAbstractSocket::NetworkLayerProtocol family) {
    const int attempt = attempt_;
    // Failures here are raised from the event loop, never inside Connect.
    const auto failLater = [this, attempt](platform::MqttFailure reason, const std::string& text) {
        QTimer::singleShot(0, this, [this, attempt, reason, text] {
            if (attempt == attempt_ && active_)
                Fail(reason, text);
        });
    };
    if (LoadLibrary() == nullptr) {
        failLater(platform::MqttFailure::Unreachable, "libmosquitto is not installed");
        return;
    }
    mosq_ = Lib().mosquitto_new(nullptr, true, this);
    if (mosq_ == nullptr) {
        failLater(platform::MqttFailure::Unreachable, std::strerror(errno));
        return;
    }
    Lib().mosquitto_int_option(mosq_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    Lib().mosquitto_connect_callback_set(mosq_, &QtMqttClient::OnConnack);
    Lib().mosquitto_disconnect_callback_set(mosq_, &QtMqttClient::OnLibDisconnect);
    Lib().mosquitto_message_callback_set(mosq_, &QtMqttClient::OnLibMessage);
    if (!options_.user.empty())
        Lib().mosquitto_username_pw_set(mosq_, options_.user.c_str(),
                                        options_.password.empty() ? nullptr
                                                                  : options_.password.c_str());
    if (!options_.willTopic.empty())
        Lib().mosquitto_will_set(mosq_, options_.willTopic.c_str(),
                                 static_cast<int>(options_.willPayload.size()),
                                 options_.willPayload.data(), 1, true);
    if (options_.tls) {
        const char* caFile = nullptr;
        const char* caDir = nullptr;
        TrustedRoots(caFile, caDir);
        const int rc = Lib().mosquitto_tls_set(mosq_, caFile, caDir, nullptr, nullptr, nullptr);
        if (rc != MOSQ_ERR_SUCCESS) {
            failLater(platform::MqttFailure::Unreachable, Lib().mosquitto_strerror(rc));
            return;
        }
    }
    // Bound to the wildcard of one family, the library skips the name's
    // addresses of the other: its sockets of that family cannot bind.
    const char* bind = family == QAbstractSocket::IPv6Protocol   ? "::"
                       : family == QAbstractSocket::IPv4Protocol ? "0.0.0.0"
                                                                 : nullptr;
    const int rc = Lib().mosquitto_connect_bind_async(mosq_, address.c_str(), options_.port,
                                                      options_.keepAliveS, bind);
    const int err = errno;
    if (rc != MOSQ_ERR_SUCCESS) {
        failLater(platform::MqttFailure::Unreachable, ErrorText(rc, err));
        return;
    }
    const int sock = Lib().mosquitto_socket(mosq_);
    if (sock < 0) {
        failLater(platform::MqttFailure::Unreachable, "no socket");
        return;
    }
    readWatch_ = std::make_unique<QSocketNotifier>(sock, QSocketNotifier::Read);
    connect(readWatch_.get(), &QSocketNotifier::activated, this, &QtMqttClient::OnReadable);
    writeWatch_ = std::make_unique<QSocketNotifier>(sock, QSocketNotifier::Write);
    connect(writeWatch_.get(), &QSocketNotifier::activated, this, &QtMqttClient::OnWritable);
    UpdateWriteWatch();
    miscTimer_.start();
}

// The library's callbacks only note what happened: acting on it (raising
// events whose handlers may connect anew) waits until the library has
// returned.
void QtMqttClient::OnConnack(mosquitto*, void* self, int rc) {
    static_cast<QtMqttClient*>(self)->connackRc_ = rc;
}

void QtMqttClient::OnLibDisconnect(mosquitto*, void*, int) {
    // Seen afterwards as an invalid socket.
}

void QtMqttClient::OnLibMessage(mosquitto*, void* self, const mosquitto_message* m) {
    if (m == nullptr || m->topic == nullptr)
        return;
    auto* c = static_cast<QtMqttClient*>(self);
    // A flood of messages is cut, not kept.
    if (c->received_.size() >= 256)
        return;
    c->received_.push_back(
        {m->topic,
         std::string(static_cast<const char*>(m->payload),
                     m->payload != nullptr ? static_cast<std::size_t>(m->payloadlen) : 0),
         m->retain});
}

void QtMqttClient::OnReadable() {
    if (mosq_ == nullptr)
        return;
    const int rc = Lib().mosquitto_loop_read(mosq_, 1);
    const int saved = errno;
    std::vector<Received> got;
    got.swap(received_);
    StepFailed(rc, saved);
    for (const Received& r : got) {
        if (!onMessage)
            break;
        try {
            onMessage(r.topic, r.payload, r.retained);
        } catch (const std::exception& e) {
            if (onHandlerError)
                onHandlerError(e.what());
            else
                std::cerr << e.what() << '\n';
        }
    }
}

void QtMqttClient::OnWritable() {
    if (mosq_ == nullptr)
        return;
    const int rc = Lib().mosquitto_loop_write(mosq_, 1);
    StepFailed(rc, errno);
}

void QtMqttClient::OnMisc() {
    if (mosq_ == nullptr)
        return;
    const int rc = Lib().mosquitto_loop_misc(mosq_);
    StepFailed(rc, errno);
}

void QtMqttClient::StepFailed(int rc, int savedErrno) {
    if (mosq_ == nullptr)
        return;
    if (connackRc_ > 0) {
        // MQTT 3.1.1: 4 bad user name or password, 5 not authorised.
        const bool login = connackRc_ == 4 || connackRc_ == 5;
        Fail(login ? platform::MqttFailure::LoginRefused : platform::MqttFailure::Refused,
             Lib().mosquitto_connack_string(connackRc_));
        return;
    }
    const platform::MqttFailure lost =
        connected_ ? platform::MqttFailure::Lost : platform::MqttFailure::Unreachable;
    if (rc != MOSQ_ERR_SUCCESS) {
        Fail(lost, ErrorText(rc, savedErrno));
        return;
    }
    if (Lib().mosquitto_socket(mosq_) < 0) {
        Fail(lost, "connection closed");
        return;
    }
    if (connackRc_ == 0 && !connected_) {
        connected_ = true;
        connectTimer_.stop();
        const int attempt = attempt_;
        Guarded(onHandlerError, [this] {
            if (onConnected)
                onConnected();
        });
        if (attempt != attempt_ || mosq_ == nullptr)
            return; // the handler ended or replaced this connection
    }
    UpdateWriteWatch();
}

void QtMqttClient::UpdateWriteWatch() {
    if (writeWatch_ && mosq_ != nullptr)
        writeWatch_->setEnabled(Lib().mosquitto_want_write(mosq_));
}

void QtMqttClient::OnConnectTimeout() {
    if (active_ && !connected_)
        Fail(platform::MqttFailure::Unreachable, "connection timed out");
}

void QtMqttClient::Subscribe(const std::string& filter, int qos) {
    if (!connected_ || mosq_ == nullptr)
        return;
    Lib().mosquitto_subscribe(mosq_, nullptr, filter.c_str(), qos);
    UpdateWriteWatch();
}

void QtMqttClient::Publish(const std::string& topic, const std::string& payload, bool retain,
                           int qos) {
    if (!connected_ || mosq_ == nullptr)
        return;
    Lib().mosquitto_publish(mosq_, nullptr, topic.c_str(), static_cast<int>(payload.size()),
                            payload.data(), qos, retain);
    UpdateWriteWatch();
}

void QtMqttClient::Disconnect() {
    if (mosq_ != nullptr && connected_) {
        // Hands what is queued and the DISCONNECT to the system without
        // waiting; the acknowledgements already in are read, so that the
        // close is a clean one.
        Lib().mosquitto_loop_write(mosq_, 1);
        Lib().mosquitto_disconnect(mosq_);
        Lib().mosquitto_loop_read(mosq_, 1);
    }
    Teardown();
}

void QtMqttClient::Fail(platform::MqttFailure reason, const std::string& text) {
    if (!active_)
        return;
    Teardown();
    Guarded(onHandlerError, [&] {
        if (onDisconnected)
            onDisconnected(reason, text);
    });
}

void QtMqttClient::Teardown() {
    connectTimer_.stop();
    miscTimer_.stop();
    if (lookupId_ >= 0) {
        QHostInfo::abortHostLookup(lookupId_);
        lookupId_ = -1;
    }
    DropProbe();
    // The notifiers go before the socket they watch.
    readWatch_.reset();
    writeWatch_.reset();
    if (mosq_ != nullptr) {
        Lib().mosquitto_destroy(mosq_);
        mosq_ = nullptr;
    }
    active_ = false;
    connected_ = false;
    connackRc_ = -1;
}

std::unique_ptr<platform::MqttClient> CreateMqttClient() {
    return std::make_unique<QtMqttClient>();
}

} // namespace kestrano::qt
