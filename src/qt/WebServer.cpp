/*
 * Serves a web::Handler over HTTP with limits on connections, idle time and request size. A new
 * connection enters BoundedTcpServer, which counts it, arms its deadline and queues it for the
 * HTTP server; DashboardHttpServer then translates each parsed request, calls the handler and
 * writes the answer. WebServer joins the two, and WebServerThread creates, runs and deletes one
 * WebServer on a thread of its own, where the handler is then called. The handler is held by
 * reference and must outlive the server.
 */
#include "qt/WebServer.h"

#include <QAbstractHttpServer>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

namespace kestrano {

namespace {

// A plain answer written straight to a socket the HTTP server never sees
// (refused connections, oversized requests), then the connection closed.
void RefuseAndClose(QTcpSocket* s, const char* statusLine) {
    // The status text doubles as the body: "503 Service Unavailable" plus the line feed makes a
    // Content-Length of 24.
    const QByteArray body = QByteArray(statusLine) + "\n";
    QByteArray out = QByteArray("HTTP/1.1 ") + statusLine + "\r\n" +
                     "Content-Type: text/plain; charset=utf-8\r\n" +
                     "Content-Length: " + QByteArray::number(body.size()) + "\r\n" +
                     "Connection: close\r\n\r\n" + body;
    s->write(out);
    s->disconnectFromHost();
}

const char* MethodText(QHttpServerRequest::Method m) {
    switch (m) {
    case QHttpServerRequest::Method::Get:
        return "GET";
    case QHttpServerRequest::Method::Head:
        return "HEAD";
    case QHttpServerRequest::Method::Post:
        return "POST";
    case QHttpServerRequest::Method::Put:
        return "PUT";
    case QHttpServerRequest::Method::Delete:
        return "DELETE";
    case QHttpServerRequest::Method::Patch:
        return "PATCH";
    case QHttpServerRequest::Method::Options:
        return "OPTIONS";
    default:
        break;
    }
    return "OTHER";
}

} // namespace

// Counts its connections and refuses those beyond the bound; gives each a
// deadline that only a finished answer renews, so a client that trickles
// bytes or sits idle is closed; cuts a request that grows past the cap.
class BoundedTcpServer : public QTcpServer {
  public:
    BoundedTcpServer(WebServerLimits limits, QObject* parent)
        : QTcpServer(parent), limits_(limits) {}
    int Open() const { return open_; }

  protected:
    void incomingConnection(qintptr descriptor) override {
        auto* s = new QTcpSocket(this);
        if (!s->setSocketDescriptor(descriptor)) {
            delete s;
            return;
        }
        // A child of the socket, so it dies with it. It is armed before the bound is checked, so a
        // refused client that never closes is aborted too.
        auto* deadline = new QTimer(s);
        deadline->setSingleShot(true);
        deadline->setInterval(limits_.idleMs);
        connect(deadline, &QTimer::timeout, s, [s] { s->abort(); });
        deadline->start();
        // Refused sockets are neither counted nor queued, so they have to delete themselves. With
        // maxConnections 2, the third connection finds open_ at 2 and gets the 503.
        if (open_ >= limits_.maxConnections) {
            connect(s, &QAbstractSocket::disconnected, s, &QObject::deleteLater);
            RefuseAndClose(s, "503 Service Unavailable");
            return;
        }
        ++open_;
        // A socket can report both disconnected and destroyed; the flag shared by both copies of
        // the lambda lets only the first one lower open_.
        auto counted = std::make_shared<bool>(true);
        auto release = [this, counted] {
            if (*counted) {
                *counted = false;
                --open_;
            }
        };
        connect(s, &QAbstractSocket::disconnected, this, release);
        connect(s, &QObject::destroyed, this, release);
        auto received = std::make_shared<qint64>(0);
        // Connected before the HTTP server's own slot, so it runs first.
        connect(s, &QIODevice::readyRead, this, [this, s, received] {
            *received += s->bytesAvailable();
            // With a cap of 1000, a total of 1000 still passes and 1001 is cut. The buffer is
            // emptied so that the HTTP server's slot, next in line, finds nothing to parse.
            if (*received > limits_.maxRequestBytes) {
                s->readAll();
                RefuseAndClose(s, "413 Content Too Large");
            }
        });
        // Bytes written restart the full idle time and zero the count, so the cap holds for what
        // arrives between writes and not for a whole keep-alive connection.
        connect(s, &QIODevice::bytesWritten, this, [deadline, received] {
            *received = 0;
            deadline->start();
        });
        addPendingConnection(s);
    }

  private:
    WebServerLimits limits_;
    int open_ = 0;
};

class DashboardHttpServer : public QAbstractHttpServer {
  public:
    explicit DashboardHttpServer(const web::Handler& handler) : handler_(handler) {}

  protected:
    bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override {
        web::Request r;
        r.method = MethodText(request.method());
        r.path = request.url().path(QUrl::FullyEncoded).toStdString();
        r.query = request.url().query(QUrl::FullyEncoded).toStdString();
        for (const auto& [k, v] : request.headers())
            r.headers.emplace_back(k.toStdString(), v.toStdString());
        r.body = request.body().toStdString();
        const web::Response answer = handler_.Handle(r);

        QHttpServerResponder responder = makeResponder(request, socket);
        responder.writeStatusLine(static_cast<QHttpServerResponder::StatusCode>(answer.status));
        // A length the handler set itself, in whatever letter case, is kept, and the header is not
        // sent twice.
        bool hasLength = false;
        for (const auto& [k, v] : answer.headers) {
            hasLength = hasLength || QByteArray::fromStdString(k).compare("Content-Length",
                                                                          Qt::CaseInsensitive) == 0;
            responder.writeHeader(QByteArray::fromStdString(k), QByteArray::fromStdString(v));
        }
        if (!hasLength)
            responder.writeHeader("Content-Length",
                                  QByteArray::number(qsizetype(answer.Body().size())));
        responder.writeBody(answer.Body().data(), qint64(answer.Body().size()));
        return true;
    }
    void missingHandler(const QHttpServerRequest&, QTcpSocket*) override {}

  private:
    const web::Handler& handler_;
};

// The TCP server is a child of http_ and the sockets are children of the TCP server, so freeing
// http_ closes them all.
WebServer::WebServer(const web::Handler& handler, WebServerLimits limits, QObject* parent)
    : QObject(parent), http_(std::make_unique<DashboardHttpServer>(handler)),
      tcp_(new BoundedTcpServer(limits, http_.get())) {}

WebServer::~WebServer() {
    // Answers already written go out before their connections are closed.
    for (QTcpSocket* s : tcp_->findChildren<QTcpSocket*>())
        s->flush();
}

bool WebServer::Listen(const QHostAddress& address, quint16 port) {
    if (!tcp_->listen(address, port)) {
        error_ = tcp_->errorString();
        return false;
    }
    http_->bind(tcp_);
    return true;
}

quint16 WebServer::Port() const {
    return tcp_->serverPort();
}
int WebServer::OpenConnections() const {
    return tcp_->Open();
}

WebServerThread::WebServerThread(const web::Handler& handler, WebServerLimits limits)
    : handler_(handler), limits_(limits), context_(new QObject) {
    thread_.setObjectName("kestrano-web");
    context_->moveToThread(&thread_);
    thread_.start();
}

WebServerThread::~WebServerThread() {
    // Sockets and timers belong to the server's thread, so they are deleted there. The wait below
    // keeps this object alive until the posted call is done.
    QMetaObject::invokeMethod(context_, [this] {
        delete server_;
        server_ = nullptr;
        context_->deleteLater(); // once the thread's loop has ended
        QThread::currentThread()->quit();
    });
    thread_.wait();
}

// Call from another thread only: a blocking call from the server's own thread would wait for
// itself.
bool WebServerThread::Listen(const QHostAddress& address, quint16 port) {
    bool listening = false;
    // Nothing runs on the server's thread yet that could wait for this one.
    QMetaObject::invokeMethod(
        context_,
        [&] {
            // An earlier server goes first, which frees its port in case the new one asks for the
            // same.
            delete server_;
            server_ = new WebServer(handler_, limits_);
            listening = server_->Listen(address, port);
            port_ = listening ? server_->Port() : 0;
            error_ = server_->ErrorText();
            if (!listening) {
                delete server_;
                server_ = nullptr;
            }
        },
        Qt::BlockingQueuedConnection);
    return listening;
}

} // namespace kestrano
