#pragma once
// The dashboard on Qt's HTTP server. Every request is answered at once by
// the web layer's handler from state in memory; the server only bounds what
// clients may cost: the number of connections, the time a connection may sit
// without finishing a request, and the size of a request.

#include "web/Handler.h"

#include <QHostAddress>
#include <QObject>
#include <QString>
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

} // namespace kestrano
