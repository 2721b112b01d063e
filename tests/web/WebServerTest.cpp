/*
 * Runs the web server on real loopback sockets and checks what clients see. The first fixture has
 * the server on the test's own thread, where waiting also runs the event loop that serves it; its
 * tests cover limits on connections, time and size, refusals, and listening on several addresses.
 * The second fixture puts the server on a thread of its own, with its data fetched from the test's
 * thread through queued tasks. There the client has to be a blocking socket on a third thread, and
 * the order of shutdown matters.
 */
#include "qt/WebServer.h"

#include "FakeDashboard.h"
#include "QtWait.h"
#include "web/ForwardedData.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTcpServer>
#include <QTcpSocket>
#include <arpa/inet.h>
#include <atomic>
#include <cctype>
#include <gtest/gtest.h>
#include <memory>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace kestrano::web {
namespace {

using fakes::WaitFor;

class WebServerTest : public ::testing::Test {
  protected:
    void SetUp() override { fakes::EnsureCoreApplication(); }

    void Start(qt::WebServerLimits limits) {
        // The limits are fixed when the server is built, so each test starts its own with the few
        // it cares about; those not named keep their defaults.
        server_ = std::make_unique<qt::WebServer>(handler_, limits);
        ASSERT_TRUE(server_->Listen(QHostAddress::LocalHost, 0))
            << server_->ErrorText().toStdString();
    }

    // From `from`, one of the loopback addresses (each a client of its own).
    std::unique_ptr<QTcpSocket> Connect(const QHostAddress& from = QHostAddress::LocalHost) {
        auto s = std::make_unique<QTcpSocket>();
        EXPECT_TRUE(s->bind(from, 0));
        s->connectToHost(QHostAddress::LocalHost, server_->Port());
        EXPECT_TRUE(WaitFor([&] { return s->state() == QAbstractSocket::ConnectedState; }));
        return s;
    }

    // Everything the server sends until it closes or a full answer is in.
    static QByteArray Answer(QTcpSocket& s) {
        QByteArray got;
        WaitFor([&] {
            got += s.readAll();
            const auto end = got.indexOf("\r\n\r\n");
            if (end >= 0) {
                // Header names may come in any case, so the search is done on a lower-case copy. A
                // match behind the end of the head is part of the body and does not count.
                const auto at = got.toLower().indexOf("content-length: ");
                if (at >= 0 && at < end) {
                    // 16 is the length of "content-length: ", and the number runs to the end of
                    // that line.
                    const auto len =
                        got.mid(at + 16, got.indexOf("\r\n", at) - at - 16).toLongLong();
                    // The 4 is the blank line's "\r\n\r\n". With the head ending at 100 and a
                    // length of 20, the answer is whole at 124 bytes. Without a length the wait
                    // goes on until the server closes.
                    if (got.size() >= end + 4 + len)
                        return true;
                }
            }
            return s.state() == QAbstractSocket::UnconnectedState;
        });
        return got + s.readAll();
    }

    // Throws away what still comes in, so a test that wants to see the answer has to take it with
    // Answer() first.
    static bool WaitClosed(QTcpSocket& s) {
        return WaitFor([&] {
            s.readAll();
            return s.state() == QAbstractSocket::UnconnectedState;
        });
    }

    // handler_ is built from data_, and server_ from handler_, so they are declared in that order
    // and destroyed in the opposite one.
    web::testing::FakeDashboard data_;
    web::Handler handler_{data_, {}};
    std::unique_ptr<qt::WebServer> server_;
};

TEST_F(WebServerTest, AnswersARealClientThroughTheHandler) {
    Start({});
    QNetworkAccessManager client;
    const QUrl url(QString("http://127.0.0.1:%1/api/devices/0").arg(server_->Port()));
    // The manager is the parent of its replies and would delete them itself. Declared after it,
    // this pointer deletes the reply first.
    std::unique_ptr<QNetworkReply> reply(client.get(QNetworkRequest(url)));
    ASSERT_TRUE(WaitFor([&] { return reply->isFinished(); }));
    EXPECT_EQ(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
    EXPECT_EQ(reply->rawHeader("X-Content-Type-Options"), "nosniff");
    EXPECT_TRUE(reply->rawHeader("Content-Type").startsWith("application/json"));
    EXPECT_TRUE(reply->readAll().contains("\"kind\":\"fx\""));

    std::unique_ptr<QNetworkReply> missing(
        client.get(QNetworkRequest(QUrl(url.toString() + "/nothing"))));
    ASSERT_TRUE(WaitFor([&] { return missing->isFinished(); }));
    EXPECT_EQ(missing->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 404);

    // The path exists but takes no POST, so the answer is 405 and not 404.
    QNetworkRequest form(url);
    form.setHeader(QNetworkRequest::ContentTypeHeader, "application/x-www-form-urlencoded");
    std::unique_ptr<QNetworkReply> post(client.post(form, QByteArray("x")));
    ASSERT_TRUE(WaitFor([&] { return post->isFinished(); }));
    EXPECT_EQ(post->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 405);
}

TEST_F(WebServerTest, KeepsAnsweringOnOneConnection) {
    Start({});
    auto s = Connect();
    for (int i = 0; i < 3; ++i) {
        s->write("GET /metrics HTTP/1.1\r\nHost: localhost\r\n\r\n");
        // Takes the whole answer, body included, before the next request is written; otherwise the
        // next round would begin with leftovers of this one.
        const QByteArray a = Answer(*s);
        EXPECT_TRUE(a.startsWith("HTTP/1.1 200")) << a.left(80).toStdString();
        EXPECT_TRUE(a.contains("kestrano_records_total")) << i;
    }
}

TEST_F(WebServerTest, IdleConnectionsMakeRoomTheirHoldersFirst) {
    Start({.maxConnections = 4});
    // One client holds three idle connections, another one.
    std::vector<std::unique_ptr<QTcpSocket>> hog;
    for (int i = 0; i < 3; ++i)
        hog.push_back(Connect());
    auto other = Connect(QHostAddress("127.0.0.2"));
    // A connected client socket does not mean that the server has accepted it yet. Without this
    // wait the next client might come before all four places are taken.
    ASSERT_TRUE(WaitFor([&] { return server_->OpenConnections() == 4; }));

    // A new client is served; the room is the longest idle of the hog's.
    auto next = Connect(QHostAddress("127.0.0.3"));
    next->write("GET /api/devices HTTP/1.1\r\nHost: localhost\r\n\r\n");
    EXPECT_TRUE(Answer(*next).startsWith("HTTP/1.1 200"));
    // The hog's three are the largest holding of one client, so a place is taken from it, and its
    // first connection has been idle longest.
    EXPECT_TRUE(WaitClosed(*hog.front()));
    EXPECT_EQ(hog[1]->state(), QAbstractSocket::ConnectedState);
    EXPECT_EQ(other->state(), QAbstractSocket::ConnectedState);
    other->write("GET /metrics HTTP/1.1\r\nHost: localhost\r\n\r\n");
    EXPECT_TRUE(Answer(*other).startsWith("HTTP/1.1 200"));
}

TEST_F(WebServerTest, WhenEveryConnectionIsBusyTheNewOneIsRefused) {
    // The share per client is set to 8, above the 3 connections, so that the refusal can only come
    // from the limit on connections.
    Start({.maxConnections = 3, .maxBusyPerClient = 8});
    std::vector<std::unique_ptr<QTcpSocket>> busy;
    for (int i = 0; i < 3; ++i) {
        busy.push_back(Connect());
        // Part of a request line is enough to make a connection busy, and a busy one is not closed
        // to make room.
        busy.back()->write("GET /api/dev");
    }
    ASSERT_TRUE(WaitFor([&] { return server_->BusyConnections() == 3; }));
    auto extra = Connect(QHostAddress("127.0.0.2"));
    // The newcomer has sent nothing and still gets an answer: it is refused on arrival, not when
    // it asks for something.
    const QByteArray refused = Answer(*extra);
    EXPECT_TRUE(refused.startsWith("HTTP/1.1 503")) << refused.left(80).toStdString();
    EXPECT_TRUE(WaitClosed(*extra));
    EXPECT_EQ(server_->OpenConnections(), 3);
    // The busy ones finish their requests and are answered.
    for (auto& s : busy) {
        // Completes the path begun above to /api/devices.
        s->write("ices HTTP/1.1\r\nHost: localhost\r\n\r\n");
        EXPECT_TRUE(Answer(*s).startsWith("HTTP/1.1 200"));
    }
}

TEST_F(WebServerTest, OneClientHoldsOnlyItsShareOfRequestsInProgress) {
    // The total of 6 is far from reached with two requests in progress, so the third can only fail
    // on the share of 2.
    Start({.maxBusy = 6, .maxBusyPerClient = 2});
    std::vector<std::unique_ptr<QTcpSocket>> trickling;
    for (int i = 0; i < 2; ++i) {
        trickling.push_back(Connect());
        trickling.back()->write("GET /");
    }
    ASSERT_TRUE(WaitFor([&] { return server_->BusyConnections() == 2; }));
    // The same client's third is refused as it starts a request...
    auto third = Connect();
    // Connecting alone was accepted, as an idle connection does not count against the share; the
    // first bytes of a request do.
    third->write("GET /");
    EXPECT_TRUE(Answer(*third).startsWith("HTTP/1.1 503"));
    EXPECT_TRUE(WaitClosed(*third));
    // ...while another client is answered.
    auto other = Connect(QHostAddress("127.0.0.2"));
    other->write("GET /api/devices HTTP/1.1\r\nHost: localhost\r\n\r\n");
    EXPECT_TRUE(Answer(*other).startsWith("HTTP/1.1 200"));
}

TEST_F(WebServerTest, IdleAndSlowClientsAreClosed) {
    // The idle limit is twice the request limit, so the two closings come apart and can be told
    // from each other.
    Start({.requestMs = 300, .idleMs = 600});
    auto idle = Connect();
    auto slow = Connect();
    slow->write("GET /api/devi");
    // The slow one keeps sending, a byte at a time, without ever finishing.
    QTimer drip;
    // A byte every 50 ms would keep the connection alive for good if each one started the 300 ms
    // again. That it closes shows that the deadline runs from the start of the request.
    QObject::connect(&drip, &QTimer::timeout, [&] {
        if (slow->state() == QAbstractSocket::ConnectedState)
            slow->write("c");
    });
    drip.start(50);
    EXPECT_TRUE(WaitClosed(*slow));
    EXPECT_EQ(idle->state(), QAbstractSocket::ConnectedState); // idle has longer
    EXPECT_TRUE(WaitClosed(*idle));
    // The client sees its socket close on its own side; this waits until the server has dropped
    // both connections as well.
    EXPECT_TRUE(WaitFor([&] { return server_->OpenConnections() == 0; }));

    // A client that finished its request before the deadline got its answer.
    auto quick = Connect();
    quick->write("GET / HTTP/1.1\r\nHost: localhost\r\n\r\n");
    EXPECT_TRUE(Answer(*quick).startsWith("HTTP/1.1 200"));
}

TEST_F(WebServerTest, AClientThatDoesNotReadItsAnswersIsClosedAtTheSendDeadline) {
    // Only the deadline for sending is shortened, so that the close below comes from answers
    // nobody takes.
    Start({.sendMs = 500});
    auto reader = Connect();
    reader->setReadBufferSize(1); // takes nothing more from the kernel
    QByteArray many;
    // Asks for more than the kernel's buffers on both sides will hold. Once they are full the
    // server cannot send on, and the rest of the answers stays with it.
    for (int i = 0; i < 250; ++i)
        many += "GET /static/dygraph.min.js HTTP/1.1\r\nHost: localhost\r\n\r\n";
    reader->write(many);
    // Its answers wait; another client is not held up.
    auto other = Connect(QHostAddress("127.0.0.2"));
    other->write("GET /api/devices HTTP/1.1\r\nHost: localhost\r\n\r\n");
    EXPECT_TRUE(Answer(*other).startsWith("HTTP/1.1 200"));
    // The one left is the second client, which read its answer and is merely idle.
    EXPECT_TRUE(WaitFor([&] { return server_->OpenConnections() == 1; }));
}

TEST_F(WebServerTest, RequestOverTheCapGets4xxAndACloseAndPipelinedOnesCountOnce) {
    Start({.maxRequestBytes = 4096});
    auto s = Connect();
    // The header is longer than the whole cap of 4096, so the head cannot end in time: 431.
    s->write("GET / HTTP/1.1\r\nHost: localhost\r\nX-Long: " + QByteArray(8000, 'a') + "\r\n\r\n");
    const QByteArray a = Answer(*s);
    EXPECT_TRUE(a.startsWith("HTTP/1.1 431")) << a.left(80).toStdString();
    EXPECT_TRUE(WaitClosed(*s));

    auto body = Connect();
    // No body is sent. The length of 5000 named in the head is enough to refuse it with 413.
    body->write("POST /login HTTP/1.1\r\nHost: localhost\r\nContent-Length: 5000\r\n\r\n");
    EXPECT_TRUE(Answer(*body).startsWith("HTTP/1.1 413"));
    EXPECT_TRUE(WaitClosed(*body));

    // 300 small requests at once, 12 kB in all, each under the cap.
    auto ok = Connect();
    const QByteArray one = "GET /favicon.svg HTTP/1.1\r\nHost: localhost\r\n\r\n";
    QByteArray all;
    for (int i = 0; i < 300; ++i)
        all += one;
    ok->write(all);
    QByteArray got;
    EXPECT_TRUE(WaitFor([&] {
        got += ok->readAll();
        // Together these requests are well over the cap, so this number is reached only if each is
        // measured by itself.
        return got.count("HTTP/1.1 200 OK") == 300;
    }));
    // Counts the status lines of any status, so a refusal mixed in among the 300 would show.
    EXPECT_EQ(got.count("HTTP/1.1 "), 300);
    EXPECT_EQ(ok->state(), QAbstractSocket::ConnectedState);
}

TEST_F(WebServerTest, AmbiguousFramingIsRefusedAndNothingAfterItServed) {
    Start({});
    // In the first, a length of 5 ends the body before the second GET, while a length of 40 takes
    // that GET's beginning into the body. In the second, the last chunk "0\r\n\r\n" is also 5
    // bytes, so both readings end at the same place, and it is refused all the same.
    const char* requests[] = {
        "POST /login HTTP/1.1\r\nHost: localhost\r\nContent-Length: 5\r\nContent-Length: 40\r\n\r\n"
        "aaaaaGET /api/devices HTTP/1.1\r\nHost: localhost\r\n\r\n",
        "POST /login HTTP/1.1\r\nHost: localhost\r\nContent-Length: 5\r\nTransfer-Encoding: "
        "chunked\r\n\r\n0\r\n\r\nGET /api/devices HTTP/1.1\r\nHost: localhost\r\n\r\n",
        "GET /api/devices HTTP/1.1\r\n\r\n",
        "GET /api/devices HTTP/1.1\r\nHost: localhost\r\nHost: evil.example\r\n\r\n",
    };
    for (const char* r : requests) {
        auto s = Connect();
        s->write(r);
        QByteArray got;
        // Reads until the server closes rather than for one answer, so that an answer to the GET
        // behind the refused request would be seen too.
        EXPECT_TRUE(WaitFor([&] {
            got += s->readAll();
            return s->state() == QAbstractSocket::UnconnectedState;
        })) << r;
        got += s->readAll();
        EXPECT_TRUE(got.startsWith("HTTP/1.1 400")) << r << got.left(80).toStdString();
        EXPECT_FALSE(got.contains("HTTP/1.1 200")) << r;
    }
}

TEST_F(WebServerTest, ForeignHostIsRefused) {
    Start({});
    auto s = Connect();
    // This request is well formed, so it is not a 400: the host is one this server does not answer
    // for.
    s->write("GET /api/devices HTTP/1.1\r\nHost: evil.example:8080\r\n\r\n");
    const QByteArray a = Answer(*s);
    EXPECT_TRUE(a.startsWith("HTTP/1.1 403")) << a.left(80).toStdString();
    EXPECT_FALSE(a.contains("\"devices\""));
}

TEST_F(WebServerTest, AnyAddressServesIPv6AndIPv4) {
    server_ = std::make_unique<qt::WebServer>(handler_);
    // Qt's Any is one socket for both families, so both loopback addresses have to reach the same
    // port.
    ASSERT_TRUE(server_->Listen(QHostAddress::Any, 0)) << server_->ErrorText().toStdString();
    for (const QHostAddress& a :
         {QHostAddress(QHostAddress::LocalHost), QHostAddress(QHostAddress::LocalHostIPv6)}) {
        QTcpSocket s;
        s.connectToHost(a, server_->Port());
        ASSERT_TRUE(WaitFor([&] { return s.state() == QAbstractSocket::ConnectedState; }))
            << a.toString().toStdString();
        s.write("GET /api/devices HTTP/1.1\r\nHost: localhost\r\n\r\n");
        EXPECT_TRUE(Answer(s).startsWith("HTTP/1.1 200")) << a.toString().toStdString();
    }
    // A list listens on each, at one port.
    qt::WebServer listed(handler_);
    // With port 0 and several addresses the system's choice for one must be used for the others
    // too, since Port() can name only one.
    ASSERT_TRUE(listed.Listen(
        {QHostAddress(QHostAddress::LocalHost), QHostAddress(QHostAddress::LocalHostIPv6)}, 0));
    QTcpSocket s6;
    s6.connectToHost(QHostAddress::LocalHostIPv6, listed.Port());
    EXPECT_TRUE(WaitFor([&] { return s6.state() == QAbstractSocket::ConnectedState; }));
}

TEST(ClientGroupTest, IPv6CountsByItsSlash64) {
    EXPECT_EQ(qt::ClientGroup(QHostAddress("192.0.2.7")), "192.0.2.7");
    // A socket serving both families reports IPv4 peers in this mapped form. Taken as IPv6, all of
    // them would fall into one /64 and share a single client's limits.
    EXPECT_EQ(qt::ClientGroup(QHostAddress("::ffff:192.0.2.7")), "192.0.2.7");
    // This address and the next differ only in their last 64 bits, which a single host may choose
    // freely, so they count as one client.
    EXPECT_EQ(qt::ClientGroup(QHostAddress("2001:db8:1:2:aaaa::1")), "2001:db8:1:2::/64");
    EXPECT_EQ(qt::ClientGroup(QHostAddress("2001:db8:1:2:ffff::9")), "2001:db8:1:2::/64");
    EXPECT_EQ(qt::PeerText(QHostAddress("::ffff:192.0.2.7")), "192.0.2.7");
}

TEST_F(WebServerTest, MalformedRequestGetsA4xxOrTheDoor) {
    Start({});
    for (const char* junk : {"GARBAGE\r\n\r\n", "GET\r\n\r\n", "\x01\x02\x03\r\n\r\n"}) {
        auto s = Connect();
        s->write(junk);
        const QByteArray a = Answer(*s);
        // Closing without a word is accepted as well as a 4xx; a success or a 5xx is not. In
        // either case the connection has to close.
        EXPECT_TRUE(a.isEmpty() || a.startsWith("HTTP/1.1 4")) << a.left(80).toStdString();
        EXPECT_TRUE(WaitClosed(*s)) << junk;
    }
}

// Whether `got` holds a whole answer (head and the body its length names).
bool Complete(const std::string& got) {
    const auto end = got.find("\r\n\r\n");
    if (end == std::string::npos)
        return false;
    // Only the head is searched, so the body cannot supply a length. An answer that names none is
    // not complete by this test, and the reader then goes on until the server closes.
    std::string head = got.substr(0, end);
    for (char& c : head)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const auto at = head.find("content-length: ");
    // stoul stops at the first character that is not a digit, so the rest of the head behind the
    // number does no harm.
    return at != std::string::npos && got.size() >= end + 4 + std::stoul(head.substr(at + 16));
}

// Blocking GET from a thread of its own: the whole answer, or "" when the
// connection failed.
std::string BlockingGet(quint16 port, const std::string& path) {
    // Plain system calls, because this thread runs no Qt event loop for a QTcpSocket to live on.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string got;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        const std::string req = "GET " + path + " HTTP/1.1\r\nHost: localhost\r\n\r\n";
        // MSG_NOSIGNAL turns a write to a closed connection into an error; without it SIGPIPE
        // would end the whole test program. A request sent only in part counts as failed.
        if (::send(fd, req.data(), req.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(req.size())) {
            char buf[4096];
            // The server keeps the connection open after an answer, so waiting for its end would
            // block. Complete() is asked before each recv; a close or an error ends the loop too.
            for (ssize_t n; !Complete(got) && (n = ::recv(fd, buf, sizeof buf, 0)) > 0;)
                got.append(buf, static_cast<std::size_t>(n));
        }
    }
    ::close(fd);
    return got;
}

// The program's side of the threaded server: the data is asked on this
// (the test's) thread through its event loop, as the program's is.
class ServerThreadTest : public ::testing::Test {
  protected:
    void SetUp() override { fakes::EnsureCoreApplication(); }
    void Start() {
        // The function given here is called on the server's thread, hence the atomic counter. The
        // task itself is queued to receiver_, which lives on the test's thread, and runs there
        // once that thread handles events.
        forwarded_ =
            std::make_unique<web::ForwardedData>(data_, [this](std::function<void()> task) {
                ++posted_;
                QMetaObject::invokeMethod(&receiver_, std::move(task), Qt::QueuedConnection);
            });
        handler_ = std::make_unique<web::Handler>(*forwarded_, web::HandlerConfig{});
        server_ = std::make_unique<qt::WebServerThread>(*handler_);
        ASSERT_TRUE(server_->Listen(QHostAddress::LocalHost, 0))
            << server_->ErrorText().toStdString();
    }
    void Stop() {
        // Has to come before the server goes: a request may be waiting on the server's thread for
        // this one, and this one is about to wait for the server. Close() lets such a request give
        // up.
        forwarded_->Close();
        server_.reset();
    }
    web::testing::FakeDashboard data_;
    QObject receiver_;
    std::atomic<int> posted_{0};
    // Handler and server are built on top of this in Start(), so they are declared behind it and
    // destroyed before it.
    std::unique_ptr<web::ForwardedData> forwarded_;
    std::unique_ptr<web::Handler> handler_;
    std::unique_ptr<qt::WebServerThread> server_;
};

TEST_F(ServerThreadTest, AnswersWhileTheProgramsThreadRunsItsLoop) {
    Start();
    std::string answer;
    std::atomic<bool> done{false};
    std::thread client([&] {
        answer = BlockingGet(server_->Port(), "/api/devices/A");
        done = true;
    });
    // The wait runs the events that answer the server's question. A join in its place would hang:
    // the client waits for the server, and the server for this thread.
    EXPECT_TRUE(WaitFor([&] { return done.load(); }));
    client.join();
    EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << answer.substr(0, 80);
    EXPECT_NE(answer.find("\"kind\":\"mx\""), std::string::npos);
    // At least one task was posted, so the data did come by way of this thread.
    EXPECT_GE(posted_, 1);
    Stop();
}

TEST_F(ServerThreadTest, StopsWhileARequestWaitsForTheProgramsThread) {
    Start();
    std::string answer;
    std::thread client([&] { answer = BlockingGet(server_->Port(), "/api/devices"); });
    // This thread runs no events: the request waits for it until Stop().
    while (posted_ == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The counter shows that the task is queued, and the sleep loop above does not run it, as an
    // event loop would. So the request is still waiting when Stop() closes the data.
    Stop();
    client.join();
    // The client still gets a proper answer, 503, and not a broken connection.
    EXPECT_EQ(answer.rfind("HTTP/1.1 503", 0), 0u) << answer.substr(0, 80);
}

TEST_F(ServerThreadTest, APortInUseIsReported) {
    QTcpServer taken;
    ASSERT_TRUE(taken.listen(QHostAddress::LocalHost, 0));
    // Tasks are dropped here, which does not matter: the server does not get as far as taking a
    // request.
    forwarded_ = std::make_unique<web::ForwardedData>(data_, [](std::function<void()>) {});
    handler_ = std::make_unique<web::Handler>(*forwarded_, web::HandlerConfig{});
    qt::WebServerThread server(*handler_);
    // The listening is done for the server's own thread, but the failure and its text have to
    // reach the caller, and the port stays 0.
    EXPECT_FALSE(server.Listen(QHostAddress::LocalHost, taken.serverPort()));
    EXPECT_FALSE(server.ErrorText().isEmpty());
    EXPECT_EQ(server.Port(), 0);
}

} // namespace
} // namespace kestrano::web
