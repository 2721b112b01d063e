#pragma once
// The dashboard on Qt's HTTP server. Every request is answered at once by
// the web layer's handler from state in memory; the server only bounds what
// clients may cost: the number of connections, the time a connection may sit
// without finishing a request, and the size of a request.

#include "web/Handler.h"

#include <QHostAddress>
#include <QObject>
#include <QString>
#include <QThread>
#include <memory>

namespace kestrano {

struct WebServerLimits {
    int maxConnections = 32;
    int idleMs = 5000;              // without a complete request, then closed
    qint64 maxRequestBytes = 16384; // head and body of one request
};

class BoundedTcpServer;
class DashboardHttpServer;

class WebServer : public QObject {
    Q_OBJECT
  public:
    WebServer(const web::Handler& handler, WebServerLimits limits = {}, QObject* parent = nullptr);
    ~WebServer() override;

    // Listens on `address`:`port` (0: one the system picks). False with
    // ErrorText() when the port cannot be had.
    bool Listen(const QHostAddress& address, quint16 port);
    quint16 Port() const;
    QString ErrorText() const { return error_; }
    int OpenConnections() const;

  private:
    std::unique_ptr<DashboardHttpServer> http_;
    BoundedTcpServer* tcp_; // owned by http_ (bind() takes it)
    QString error_;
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
    bool Listen(const QHostAddress& address, quint16 port);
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

} // namespace kestrano
