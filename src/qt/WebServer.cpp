#include "qt/WebServer.h"

#include "text/Text.h"
#include "web/HttpFraming.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <algorithm>

namespace kestrano::qt {

namespace {

// Output waiting beyond this stops the reading of further pipelined
// requests until the client has taken it.
constexpr qint64 kPauseOutputBytes = 256 * 1024;

} // namespace

std::string ClientGroup(const QHostAddress& address) {
    bool v4 = false;
    const quint32 ip4 = address.toIPv4Address(&v4);
    if (v4)
        return QHostAddress(ip4).toString().toStdString();
    Q_IPV6ADDR ip6 = address.toIPv6Address();
    for (int i = 8; i < 16; ++i)
        ip6[i] = 0;
    return QHostAddress(ip6).toString().toStdString() + "/64";
}

std::string PeerText(const QHostAddress& address) {
    bool v4 = false;
    const quint32 ip4 = address.toIPv4Address(&v4);
    return (v4 ? QHostAddress(ip4) : address).toString().toStdString();
}

class WebServer::Listener : public QTcpServer {
  public:
    explicit Listener(WebServer* server) : QTcpServer(server), server_(server) {}

  protected:
    void incomingConnection(qintptr descriptor) override { server_->Accept(descriptor); }

  private:
    WebServer* server_;
};

struct WebServer::Mailbox {
    std::mutex mutex;
    WebServer* server = nullptr;
};

struct WebServer::Connection {
    std::uint64_t id = 0;
    QTcpSocket* socket = nullptr;
    std::string client;   // ClientGroup
    std::string peer;     // PeerText
    std::string buffer;   // bytes of the request under way, at most one request's
    bool busy = false;    // receiving a request; counted in busy_ and busyBy_
    bool sending = false; // an answer not yet taken by the client
    bool closing = false;
    bool continued = false;      // "100 Continue" sent for the request under way
    qint64 since = 0;            // when its request began, it fell idle, or began closing
    qint64 sendSince = 0;        // when the answer it has not taken was written
    std::uint64_t idleOrder = 0; // larger: became idle later
    bool processing = false;     // in Process(), which a flush may call again
    // An answer that comes later: waited for since, and how it goes out.
    bool waiting = false;
    qint64 waitSince = 0;
    bool waitKeepAlive = false;
    bool waitHttp11 = true;
};

WebServer::WebServer(const web::Handler& handler, WebServerLimits limits, QObject* parent)
    : QObject(parent), handler_(handler), limits_(limits), mailbox_(std::make_shared<Mailbox>()) {
    mailbox_->server = this;
    clock_.start();
    const int shortest =
        std::min({limits_.requestMs, limits_.idleMs, limits_.sendMs, limits_.laterMs});
    sweep_.setInterval(std::clamp(shortest / 5, 10, 1000));
    connect(&sweep_, &QTimer::timeout, this, [this] { Sweep(); });
}

WebServer::~WebServer() {
    {
        // An answer that comes from now on finds no one.
        const std::lock_guard lock(mailbox_->mutex);
        mailbox_->server = nullptr;
    }
    sweep_.stop();
    // Answers already written go out before their connections are closed.
    for (auto& [s, c] : connections_) {
        s->disconnect(this);
        s->flush();
    }
}

bool WebServer::Listen(const QList<QHostAddress>& addresses, quint16 port) {
    for (Listener* l : listeners_)
        delete l;
    listeners_.clear();
    for (const QHostAddress& a : addresses) {
        auto* l = new Listener(this);
        if (!l->listen(a, port)) {
            error_ = a.toString() + ": " + l->errorString();
            delete l;
            for (Listener* other : listeners_)
                delete other;
            listeners_.clear();
            port_ = 0;
            return false;
        }
        port = l->serverPort(); // the one picked serves every address
        listeners_.push_back(l);
    }
    port_ = listeners_.empty() ? 0 : port;
    sweep_.start();
    return !listeners_.empty();
}

void WebServer::Accept(qintptr descriptor) {
    auto* s = new QTcpSocket(this);
    if (!s->setSocketDescriptor(descriptor)) {
        delete s;
        return;
    }
    // Qt reads from the kernel only as much as one request may take; the
    // rest waits there, and TCP slows the sender.
    s->setReadBufferSize(limits_.maxRequestBytes);
    if (static_cast<int>(connections_.size()) >= limits_.maxConnections &&
        !CloseAnIdleConnection()) {
        // Every socket has a request in progress: this one is answered and
        // closed without being counted, and given a moment to take it.
        connect(s, &QAbstractSocket::disconnected, s, &QObject::deleteLater);
        const QByteArray body = "Too many connections\n";
        s->write("HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain; "
                 "charset=utf-8\r\nContent-Length: " +
                 QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
        s->disconnectFromHost();
        QTimer::singleShot(1000, s, [s] { s->abort(); });
        return;
    }
    auto c = std::make_unique<Connection>();
    c->id = ++lastId_;
    c->socket = s;
    c->client = ClientGroup(s->peerAddress());
    c->peer = PeerText(s->peerAddress());
    c->since = clock_.elapsed();
    c->idleOrder = ++idleOrder_;
    ++connectionsBy_[c->client];
    Connection* conn = c.get();
    connections_.emplace(s, std::move(c));
    connect(s, &QIODevice::readyRead, this, [this, conn] { Process(*conn); });
    connect(s, &QIODevice::bytesWritten, this, [this, conn] {
        if (conn->socket->bytesToWrite() == 0)
            Process(*conn);
    });
    // Queued: a socket may report its end from within Process().
    connect(
        s, &QAbstractSocket::disconnected, this, [this, s] { Remove(s); }, Qt::QueuedConnection);
    Process(*conn);
}

// The idle connection of the client with the most connections (of those,
// the one idle longest) is closed; false when none is idle.
bool WebServer::CloseAnIdleConnection() {
    Connection* victim = nullptr;
    int victimCount = 0;
    for (auto& [s, c] : connections_) {
        if (c->busy || c->closing || c->waiting)
            continue;
        // Those without an answer on its way first, then the client with
        // most connections, then the one idle longest.
        const int count = connectionsBy_[c->client];
        const bool better =
            victim == nullptr || (c->sending != victim->sending ? !c->sending
                                  : count != victimCount        ? count > victimCount
                                                                : c->idleOrder < victim->idleOrder);
        if (better) {
            victim = c.get();
            victimCount = count;
        }
    }
    if (victim == nullptr)
        return false;
    QTcpSocket* s = victim->socket;
    s->disconnectFromHost();
    Remove(s);
    return true;
}

void WebServer::Remove(QTcpSocket* s) {
    const auto it = connections_.find(s);
    if (it == connections_.end())
        return;
    Connection& c = *it->second;
    if (c.busy) {
        --busy_;
        if (--busyBy_[c.client] == 0)
            busyBy_.erase(c.client);
    }
    if (--connectionsBy_[c.client] == 0)
        connectionsBy_.erase(c.client);
    s->disconnect(this);
    // A socket closed with output pending sends it and goes when the
    // client has it, or at the sweep's next look.
    connect(s, &QAbstractSocket::disconnected, s, &QObject::deleteLater);
    if (s->state() == QAbstractSocket::UnconnectedState)
        s->deleteLater();
    else
        QTimer::singleShot(limits_.sendMs, s, [s] { s->abort(); });
    connections_.erase(it);
}

void WebServer::UpdateBusy(Connection& c) {
    // An answer on its way is not a request in progress: a client reading
    // it at its pace holds no one up, and one that never reads meets the
    // send deadline.
    const bool sending = !c.closing && c.socket->bytesToWrite() > 0;
    if (sending && !c.sending)
        c.sendSince = clock_.elapsed();
    if (!sending && c.sending && c.buffer.empty())
        c.since = clock_.elapsed();
    c.sending = sending;
    const bool busy = !c.closing && !c.buffer.empty();
    if (busy == c.busy)
        return;
    c.busy = busy;
    c.since = clock_.elapsed();
    if (busy) {
        ++busy_;
        ++busyBy_[c.client];
    } else {
        c.idleOrder = ++idleOrder_;
        --busy_;
        if (--busyBy_[c.client] == 0)
            busyBy_.erase(c.client);
    }
}

void WebServer::Refuse(Connection& c, int status, const std::string& text) {
    web::Response r;
    r.status = status;
    r.headers.emplace_back("Content-Type", "text/plain; charset=utf-8");
    r.body = text + "\n";
    Answer(c, r, false, true);
}

void WebServer::Answer(Connection& c, const web::Response& r, bool keepAlive, bool http11) {
    std::string head;
    head.reserve(512);
    head += "HTTP/1.1 ";
    head += std::to_string(r.status);
    head += ' ';
    head += web::ReasonPhrase(r.status);
    head += "\r\n";
    bool hasLength = false;
    for (const auto& [k, v] : r.headers) {
        hasLength = hasLength || text::SameText(k, "Content-Length");
        head += k;
        head += ": ";
        head += v;
        head += "\r\n";
    }
    if (!hasLength) {
        head += "Content-Length: ";
        head += std::to_string(r.Body().size());
        head += "\r\n";
    }
    if (!keepAlive)
        head += "Connection: close\r\n";
    else if (!http11)
        head += "Connection: keep-alive\r\n";
    head += "\r\n";
    QTcpSocket* s = c.socket;
    s->write(head.data(), static_cast<qint64>(head.size()));
    if (!r.Body().empty())
        s->write(r.Body().data(), static_cast<qint64>(r.Body().size()));
    // Handed to the kernel now: what stays is what the client has not taken.
    s->flush();
    if (!keepAlive) {
        c.closing = true;
        c.buffer.clear();
        UpdateBusy(c);
        c.since = clock_.elapsed();
        s->disconnectFromHost();
    }
}

void WebServer::Process(Connection& c) {
    if (c.processing)
        return;
    c.processing = true;
    QTcpSocket* s = c.socket;
    const auto cap = static_cast<std::size_t>(limits_.maxRequestBytes);
    while (!c.closing && !c.waiting && s->state() == QAbstractSocket::ConnectedState) {
        if (s->bytesToWrite() > kPauseOutputBytes)
            break;
        if (c.buffer.size() < cap && s->bytesAvailable() > 0) {
            const bool starting = c.buffer.empty() && !c.busy;
            if (starting) {
                // A new request: within the bounds of requests in progress?
                const auto mine = busyBy_.find(c.client);
                if (busy_ >= limits_.maxBusy ||
                    (mine != busyBy_.end() && mine->second >= limits_.maxBusyPerClient)) {
                    s->readAll();
                    Refuse(c, 503, "Too many requests in progress; try again in a moment");
                    break;
                }
            }
            const QByteArray got = s->read(static_cast<qint64>(cap - c.buffer.size()));
            c.buffer.append(got.constData(), static_cast<std::size_t>(got.size()));
            UpdateBusy(c);
        }
        if (c.buffer.empty())
            break;
        const web::RequestHead head = web::ParseRequestHead(c.buffer, cap);
        if (head.state == web::RequestHead::State::Invalid) {
            s->readAll();
            Refuse(c, head.status, head.reason);
            break;
        }
        if (head.state == web::RequestHead::State::Incomplete) {
            if (s->bytesAvailable() > 0 && c.buffer.size() < cap)
                continue;
            break;
        }
        const std::size_t whole = head.headBytes + head.bodyBytes;
        if (c.buffer.size() < whole) {
            if (head.expectContinue && !c.continued) {
                s->write("HTTP/1.1 100 Continue\r\n\r\n");
                s->flush();
                c.continued = true;
            }
            if (s->bytesAvailable() > 0)
                continue;
            break;
        }
        web::Request request = head.request;
        request.body = c.buffer.substr(head.headBytes, head.bodyBytes);
        request.peer = c.peer;
        request.client = c.client;
        c.buffer.erase(0, whole);
        c.continued = false;
        const web::Response answer = handler_.Handle(request);
        if (answer.later) {
            // Answered when its outcome is known; the pipelined requests
            // after it wait their turn.
            c.waiting = true;
            c.waitSince = clock_.elapsed();
            c.waitKeepAlive = head.keepAlive;
            c.waitHttp11 = head.http11;
            UpdateBusy(c);
            answer.later([box = mailbox_, id = c.id](web::Response r) {
                const std::lock_guard lock(box->mutex);
                if (box->server != nullptr)
                    QMetaObject::invokeMethod(
                        box->server,
                        [server = box->server, id, r = std::move(r)] { server->Deliver(id, r); },
                        Qt::QueuedConnection);
            });
            break;
        }
        Answer(c, answer, head.keepAlive, head.http11);
        // The next pipelined request, if any, starts its own time.
        if (!c.closing && c.busy)
            c.since = clock_.elapsed();
        UpdateBusy(c);
    }
    if (!c.closing)
        UpdateBusy(c);
    c.processing = false;
}

void WebServer::Deliver(std::uint64_t id, const web::Response& r) {
    const auto it = std::find_if(connections_.begin(), connections_.end(),
                                 [id](const auto& entry) { return entry.second->id == id; });
    if (it == connections_.end() || !it->second->waiting)
        return;
    Connection& c = *it->second;
    c.waiting = false;
    Answer(c, r, c.waitKeepAlive, c.waitHttp11);
    if (!c.closing)
        c.since = clock_.elapsed();
    UpdateBusy(c);
    // Requests that came meanwhile are read now.
    Process(c);
}

void WebServer::Sweep() {
    const qint64 now = clock_.elapsed();
    std::vector<std::uint64_t> late;
    for (auto& entry : connections_)
        if (entry.second->waiting && now - entry.second->waitSince > limits_.laterMs)
            late.push_back(entry.second->id);
    for (std::uint64_t id : late) {
        web::Response r;
        r.status = 504;
        r.headers.emplace_back("Content-Type", "application/json");
        r.body = "{\"error\":\"No outcome in time; the program may still act on it\"}";
        Deliver(id, r);
    }
    std::vector<QTcpSocket*> expired;
    for (auto& entry : connections_) {
        QTcpSocket* s = entry.first;
        const Connection* c = entry.second.get();
        const qint64 age = now - c->since;
        const bool expiredNow = [&] {
            if (c->waiting)
                return false; // at its own deadline above
            if (c->closing)
                return age > limits_.sendMs;
            if (c->sending && now - c->sendSince > limits_.sendMs)
                return true; // an answer it does not take
            if (c->busy)
                return age > limits_.requestMs; // a request it does not finish
            return !c->sending && age > limits_.idleMs;
        }();
        if (expiredNow)
            expired.push_back(s);
    }
    for (QTcpSocket* s : expired) {
        const auto it = connections_.find(s);
        const bool idle = it != connections_.end() && !it->second->busy && !it->second->sending &&
                          !it->second->closing && !it->second->waiting;
        if (idle)
            s->disconnectFromHost();
        else
            s->abort();
        Remove(s);
    }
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

bool WebServerThread::Listen(const QList<QHostAddress>& addresses, quint16 port) {
    bool listening = false;
    // Nothing runs on the server's thread yet that could wait for this one.
    QMetaObject::invokeMethod(
        context_,
        [&] {
            delete server_;
            server_ = new WebServer(handler_, limits_);
            listening = server_->Listen(addresses, port);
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

} // namespace kestrano::qt
