#pragma once
// The StarGate's TCP connection on QTcpSocket. Nothing here blocks: the
// connect runs in the background under a time-out of its own, and every
// outcome comes back as an event on the Qt thread.

#include "platform/Platform.h"

#include <QAbstractSocket>
#include <QObject>
#include <QTcpSocket>
#include <QTimer>
#include <functional>
#include <string>

namespace kestrano::qt {

class QtTcpStream : public QObject, public platform::TcpStream {
    Q_OBJECT

  public:
    explicit QtTcpStream(QObject* parent = nullptr);
    ~QtTcpStream() override;

    // A new attempt abandons any earlier connection without events.
    void ConnectToHost(const std::string& host, int port, int timeoutMs) override;
    // Ignored unless connected.
    void Write(const std::string& bytes) override;
    // Hands what is written to the system, then closes at once; raises
    // onDisconnected if the stream was connected. Stops an attempt silently.
    void Disconnect() override;
    bool IsConnected() const override { return connected_; }

    // An exception thrown by a handler must not unwind through Qt's event
    // loop: it is handed here (the caller's error report), or to stderr.
    std::function<void(const std::string& text)> onHandlerError;

    static platform::TcpError MapError(QAbstractSocket::SocketError error);

  private:
    void OnConnected();
    void OnReadyRead();
    void OnError(QAbstractSocket::SocketError error);
    void OnDisconnected();
    void OnConnectTimeout();
    void Lost();

    QTcpSocket socket_;
    QTimer connectTimer_;
    bool connecting_ = false;
    bool connected_ = false;
};

} // namespace kestrano::qt
