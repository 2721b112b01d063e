#pragma once
// The dashboard's HTTP/1.1 server on Qt's sockets. Every request is answered
// at once by the web layer's handler from state in memory, but a command,
// whose answer comes when its outcome is known: its connection waits (and
// reads no further request) while every other goes on. The server frames
// requests strictly (web/HttpFraming) and bounds what clients may cost so
// that none can starve the others: requests in progress are bounded in all
// and per client address, a request must be whole within a few seconds of
// its first byte, idle keep-alive connections are closed first when the
// sockets run short (those of the client holding most), and a request is
// capped in size.

#include "web/Handler.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>
#include <QThread>
#include <QTimer>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class QTcpSocket;

namespace kestrano::qt {

struct WebServerLimits {
    int maxConnections = 512;  // open sockets; beyond, an idle one goes or the new one is refused
    int maxBusy = 64;          // requests in progress (being received, or an answer not taken)
    int maxBusyPerClient = 16; // of those, from one client (an IPv4 address, an IPv6 /64)
    int requestMs = 5000;      // for a request to be whole once its first byte came
    int idleMs = 60000;        // a connection without a request, then closed
    int sendMs = 30000;        // for an answer to be taken by the client
    qint64 maxRequestBytes = 16384; // head and body of one request
    // For an answer that comes later (a command's outcome, which may wait
    // behind others in the program's queue), then 504.
    int laterMs = 60000;
};

// The client an address counts for: an IPv4 address (also when mapped into
// IPv6) as itself, an IPv6 address by its /64, which one host may fill.
std::string ClientGroup(const QHostAddress& address);
// The address as text, IPv4 when mapped into IPv6.
std::string PeerText(const QHostAddress& address);

class WebServer : public QObject {
    Q_OBJECT
  public:
    WebServer(const web::Handler& handler, WebServerLimits limits = {}, QObject* parent = nullptr);
    ~WebServer() override;

    // Listens on each of `addresses` at `port` (0: one the system picks, the
    // same for all). QHostAddress::Any takes IPv6 and IPv4. False with
    // ErrorText() when one cannot be had; then none is listened on.
    bool Listen(const QList<QHostAddress>& addresses, quint16 port);
    bool Listen(const QHostAddress& address, quint16 port) {
        return Listen(QList<QHostAddress>{address}, port);
    }
    quint16 Port() const { return port_; }
    QString ErrorText() const { return error_; }
    int OpenConnections() const { return static_cast<int>(connections_.size()); }
    int BusyConnections() const { return busy_; }

  private:
    class Listener;
    struct Connection;
    void Accept(qintptr descriptor);
    void Process(Connection& c);
    void Answer(Connection& c, const web::Response& r, bool keepAlive, bool http11);
    // The answer that came later for the connection numbered `id`, if it is
    // still there and waits.
    void Deliver(std::uint64_t id, const web::Response& r);
    void Refuse(Connection& c, int status, const std::string& text);
    void UpdateBusy(Connection& c);
    bool CloseAnIdleConnection();
    void Remove(QTcpSocket* s);
    void Sweep();

    const web::Handler& handler_;
    WebServerLimits limits_;
    std::vector<Listener*> listeners_; // children of this
    std::map<QTcpSocket*, std::unique_ptr<Connection>> connections_;
    std::map<std::string, int> connectionsBy_; // per client group
    std::map<std::string, int> busyBy_;
    int busy_ = 0;
    std::uint64_t idleOrder_ = 0;
    QElapsedTimer clock_;
    QTimer sweep_;
    quint16 port_ = 0;
    QString error_;
    std::uint64_t lastId_ = 0;
    // What an answer that comes later, on another thread, is posted to:
    // this server while it lives.
    struct Mailbox;
    std::shared_ptr<Mailbox> mailbox_;
};

// The server on a thread of its own: parsing requests, rendering answers and
// writing them to sockets never take the program's thread. The handler runs
// on that thread, so its data must be safe to ask from there
// (web::ForwardedData hands each question to the program's thread).
class WebServerThread {
  public:
    explicit WebServerThread(const web::Handler& handler, WebServerLimits limits = {});
    // Stops the server and its thread. Whatever the handler waits for must
    // not need the caller's thread by then (ForwardedData::Close()).
    ~WebServerThread();

    WebServerThread(const WebServerThread&) = delete;
    WebServerThread& operator=(const WebServerThread&) = delete;

    // As WebServer::Listen, carried out on the server's thread.
    bool Listen(const QList<QHostAddress>& addresses, quint16 port);
    bool Listen(const QHostAddress& address, quint16 port) {
        return Listen(QList<QHostAddress>{address}, port);
    }
    quint16 Port() const { return port_; }
    QString ErrorText() const { return error_; }

  private:
    const web::Handler& handler_;
    WebServerLimits limits_;
    QThread thread_;
    QObject* context_;            // lives on thread_, deleted with it
    WebServer* server_ = nullptr; // made, used and deleted on thread_
    quint16 port_ = 0;
    QString error_;
};

} // namespace kestrano::qt
