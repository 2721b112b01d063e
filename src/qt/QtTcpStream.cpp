/*
 * Runs a TCP connection as a small state machine over a socket and a timer. Two flags hold the
 * state, connecting_ and connected_, and they are never both true. An attempt begun by
 * ConnectToHost ends with the first of a connection, an error, the time-out or Disconnect; that
 * step clears connecting_, so late signals of the attempt find nothing to report. Handlers run
 * through Guarded, after the flags have been updated, so they may call back into the stream.
 */
#include "qt/QtTcpStream.h"

#include "qt/Guarded.h"

namespace kestrano::qt {

QtTcpStream::QtTcpStream(QObject* parent) : QObject(parent) {
    connectTimer_.setSingleShot(true);
    connect(&connectTimer_, &QTimer::timeout, this, &QtTcpStream::OnConnectTimeout);
    connect(&socket_, &QTcpSocket::connected, this, &QtTcpStream::OnConnected);
    connect(&socket_, &QTcpSocket::readyRead, this, &QtTcpStream::OnReadyRead);
    connect(&socket_, &QTcpSocket::errorOccurred, this, &QtTcpStream::OnError);
    connect(&socket_, &QTcpSocket::disconnected, this, &QtTcpStream::OnDisconnected);
}

QtTcpStream::~QtTcpStream() {
    // Closing on the way out raises nothing.
    socket_.disconnect(this);
    connectTimer_.stop();
    socket_.abort();
}

platform::TcpError QtTcpStream::MapError(QAbstractSocket::SocketError error) {
    switch (error) {
    case QAbstractSocket::ConnectionRefusedError:
        return platform::TcpError::Refused;
    case QAbstractSocket::HostNotFoundError:
        return platform::TcpError::HostNotFound;
    case QAbstractSocket::RemoteHostClosedError:
        return platform::TcpError::ClosedByPeer;
    case QAbstractSocket::NetworkError: // Qt's name for no route to the host
        return platform::TcpError::Unreachable;
    case QAbstractSocket::SocketTimeoutError:
        return platform::TcpError::Timeout;
    default:
        return platform::TcpError::Other;
    }
}

void QtTcpStream::ConnectToHost(const std::string& host, int port, int timeoutMs) {
    connectTimer_.stop();
    // Cleared before the abort: if the socket then signals disconnected, Lost() finds no
    // connection and stays silent.
    connected_ = false;
    socket_.abort();
    connecting_ = true;
    connectTimer_.start(timeoutMs);
    // The flag and timer are set first, in case a failure is reported from within this call. The
    // port must lie in 0 to 65535, as the cast wraps: 65616 would become 80.
    socket_.connectToHost(QString::fromStdString(host), static_cast<quint16>(port));
}

void QtTcpStream::Write(const std::string& bytes) {
    if (connected_)
        socket_.write(bytes.data(), static_cast<qint64>(bytes.size()));
}

void QtTcpStream::Disconnect() {
    connectTimer_.stop();
    connecting_ = false;
    if (connected_)
        socket_.flush(); // no wait: hands the buffer to the system as far as it takes it
    // connected_ is still set here, so Lost() raises the event once, from the abort's signal or
    // the call below.
    socket_.abort();
    Lost();
}

void QtTcpStream::OnConnected() {
    if (!connecting_)
        return;
    connectTimer_.stop();
    connecting_ = false;
    connected_ = true;
    Guarded(onHandlerError, [this] {
        if (onConnected)
            onConnected();
    });
}

void QtTcpStream::OnReadyRead() {
    // Read before the check, so that bytes arriving while not connected are discarded.
    const QByteArray bytes = socket_.readAll();
    if (!connected_ || bytes.isEmpty())
        return;
    Guarded(onHandlerError, [&] {
        if (onData)
            onData(std::string(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    });
}

void QtTcpStream::OnError(QAbstractSocket::SocketError error) {
    const platform::TcpError e = MapError(error);
    // During an attempt every error is final. On a live connection connected_ stays set, leaving
    // onDisconnected to the socket's disconnected signal.
    if (connecting_) {
        connectTimer_.stop();
        connecting_ = false;
    } else if (!connected_ || e == platform::TcpError::ClosedByPeer) {
        // A peer's close of a live connection arrives as disconnected.
        return;
    }
    const std::string text = socket_.errorString().toStdString();
    Guarded(onHandlerError, [&] {
        if (onError)
            onError(e, text);
    });
}

void QtTcpStream::OnDisconnected() {
    Lost();
}

void QtTcpStream::OnConnectTimeout() {
    if (!connecting_)
        return;
    connecting_ = false;
    socket_.abort();
    Guarded(onHandlerError, [this] {
        if (onError)
            onError(platform::TcpError::Timeout, "connection timed out");
    });
}

// Raises onDisconnected once per connection, whichever of the socket's
// signal and our own close comes first.
void QtTcpStream::Lost() {
    if (!connected_)
        return;
    // Cleared before the handler runs, so a Disconnect() from inside it raises no second event.
    connected_ = false;
    Guarded(onHandlerError, [this] {
        if (onDisconnected)
            onDisconnected();
    });
}

} // namespace kestrano::qt
