/*
 * Drives the web server over real loopback connections. The first fixture runs the server on the
 * test's own thread, so clients and server advance only while WaitFor turns the event loop. The
 * second uses WebServerThread, with blocking clients on threads of their own and the data requests
 * sent back to the test's thread. Servers listen on port 0, which lets the system pick a free
 * port, and the tests ask for its number afterwards.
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

namespace kestrano {
namespace {

using fakes::WaitFor;

class WebServerTest : public ::testing::Test {
  protected:
    void SetUp() override { fakes::EnsureCoreApplication(); }

    // The limits are, in order, the most connections open at once, the deadline in milliseconds
    // and the largest request in bytes.
    void Start(WebServerLimits limits) {
        server_ = std::make_unique<WebServer>(handler_, limits);
        ASSERT_TRUE(server_->Listen(QHostAddress::LocalHost, 0))
            << server_->ErrorText().toStdString();
    }

    std::unique_ptr<QTcpSocket> Connect() {
        auto s = std::make_unique<QTcpSocket>();
        s->connectToHost(QHostAddress::LocalHost, server_->Port());
        EXPECT_TRUE(WaitFor([&] { return s->state() == QAbstractSocket::ConnectedState; }));
        return s;
    }

    // Everything the server sends until it closes or a full answer is in.
    static QByteArray Answer(QTcpSocket& s) {
        // Collects across calls, because TCP may deliver an answer in pieces of any size.
        QByteArray got;
        WaitFor([&] {
            got += s.readAll();
            const auto end = got.indexOf("\r\n\r\n");
            if (end >= 0) {
                // toLower works on a copy of the same length, so positions found in it are valid
                // in the original. The test for at < end keeps a match inside the body from
                // counting as a header.
                const auto at = got.toLower().indexOf("content-length: ");
                if (at >= 0 && at < end) {
                    // 16 is the length of "content-length: ", so the number runs from there to the
                    // end of that line.
                    const auto len =
                        got.mid(at + 16, got.indexOf("\r\n", at) - at - 16).toLongLong();
                    // The body starts 4 bytes after the start of the blank-line mark. With end at
                    // 100 and a length of 20, the answer is whole at 124 bytes.
                    if (got.size() >= end + 4 + len)
                        return true;
                }
            }
            return s.state() == QAbstractSocket::UnconnectedState;
        });
        // The result of the wait is ignored: whatever came, even a part or nothing, goes to the
        // caller to judge.
        return got + s.readAll();
    }

    // Discards what arrives while waiting, so a test that needs the answer has to call Answer
    // first.
    static bool WaitClosed(QTcpSocket& s) {
        return WaitFor([&] {
            s.readAll();
            return s.state() == QAbstractSocket::UnconnectedState;
        });
    }

    web::testing::FakeDashboard data_;
    web::Handler handler_{data_, {}};
    // Declared last so that it is destroyed first, while the handler and the data it uses still
    // exist.
    std::unique_ptr<WebServer> server_;
};

TEST_F(WebServerTest, AnswersARealClientThroughTheHandler) {
    Start({});
    QNetworkAccessManager client;
    const QUrl url(QString("http://127.0.0.1:%1/api/devices/0").arg(server_->Port()));
    // The caller owns the reply. It is declared after the client and therefore goes before it.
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
        s->write("GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n");
        // Answer has to take the whole body each time. Bytes left over would come before the next
        // status line and break the check of its start.
        const QByteArray a = Answer(*s);
        EXPECT_TRUE(a.startsWith("HTTP/1.1 200")) << a.left(80).toStdString();
        EXPECT_TRUE(a.contains("kestrano_records_total")) << i;
    }
}

TEST_F(WebServerTest, ConnectionsBeyondTheBoundAreRefusedCleanly) {
    // The deadline of a minute keeps the idle connections from being closed in the middle of the
    // test.
    Start({3, 60000, 16384});
    std::vector<std::unique_ptr<QTcpSocket>> idle;
    for (int i = 0; i < 3; ++i)
        idle.push_back(Connect());
    // A client can be connected before the server has accepted it, so the server's own count is
    // awaited before the next one tries.
    ASSERT_TRUE(WaitFor([&] { return server_->OpenConnections() == 3; }));

    auto extra = Connect();
    extra->write("GET /api/devices HTTP/1.1\r\nHost: x\r\n\r\n");
    const QByteArray refused = Answer(*extra);
    EXPECT_TRUE(refused.startsWith("HTTP/1.1 503")) << refused.left(80).toStdString();
    EXPECT_TRUE(WaitClosed(*extra));
    EXPECT_EQ(server_->OpenConnections(), 3);

    // Once one goes, the next client is served.
    idle.front()->disconnectFromHost();
    // The server has to notice the disconnect first, or the next client could still meet the full
    // bound.
    ASSERT_TRUE(WaitFor([&] { return server_->OpenConnections() == 2; }));
    auto next = Connect();
    next->write("GET /api/devices HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_TRUE(Answer(*next).startsWith("HTTP/1.1 200"));
}

TEST_F(WebServerTest, IdleAndSlowClientsAreClosed) {
    Start({8, 300, 16384});
    auto idle = Connect();
    auto slow = Connect();
    slow->write("GET /api/devi");
    // The slow one keeps sending, a byte at a time, without ever finishing.
    QTimer drip;
    // A byte every 50 ms would keep renewing a 300 ms limit on silence, so the slow client is
    // closed only if the deadline covers the request as a whole. The state is checked because the
    // server closes this socket while the timer still runs.
    QObject::connect(&drip, &QTimer::timeout, [&] {
        if (slow->state() == QAbstractSocket::ConnectedState)
            slow->write("c");
    });
    drip.start(50);
    EXPECT_TRUE(WaitClosed(*idle));
    EXPECT_TRUE(WaitClosed(*slow));
    EXPECT_TRUE(WaitFor([&] { return server_->OpenConnections() == 0; }));

    // A client that finished its request before the deadline got its answer.
    auto quick = Connect();
    quick->write("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_TRUE(Answer(*quick).startsWith("HTTP/1.1 200"));
}

TEST_F(WebServerTest, RequestOverTheCapGets413) {
    // The long deadline makes sure that the refusal comes from the size: 8000 bytes of header
    // value are over the cap of 4096, the 1000 used later are under it.
    Start({8, 5000, 4096});
    auto s = Connect();
    s->write("GET / HTTP/1.1\r\nHost: x\r\nX-Long: " + QByteArray(8000, 'a') + "\r\n\r\n");
    const QByteArray a = Answer(*s);
    EXPECT_TRUE(a.startsWith("HTTP/1.1 413")) << a.left(80).toStdString();
    EXPECT_TRUE(WaitClosed(*s));

    // Requests under the cap on a fresh connection are fine.
    auto ok = Connect();
    ok->write("GET / HTTP/1.1\r\nHost: x\r\nX-Short: " + QByteArray(1000, 'a') + "\r\n\r\n");
    EXPECT_TRUE(Answer(*ok).startsWith("HTTP/1.1 200"));
}

TEST_F(WebServerTest, MalformedRequestGetsA4xxOrTheDoor) {
    Start({8, 5000, 16384});
    for (const char* junk : {"GARBAGE\r\n\r\n", "GET\r\n\r\n", "\x01\x02\x03\r\n\r\n"}) {
        auto s = Connect();
        // This overload of write stops at a zero byte, which is why the binary sample uses only
        // non-zero ones.
        s->write(junk);
        const QByteArray a = Answer(*s);
        EXPECT_TRUE(a.isEmpty() || a.startsWith("HTTP/1.1 4")) << a.left(80).toStdString();
        EXPECT_TRUE(WaitClosed(*s)) << junk;
    }
}

// Whether `got` holds a whole answer (head and the body its length names).
bool Complete(const std::string& got) {
    const auto end = got.find("\r\n\r\n");
    if (end == std::string::npos)
        return false;
    std::string head = got.substr(0, end);
    // Header names may come in any case. Lowering in place keeps the positions, and the cast is
    // needed because tolower is undefined for negative char values.
    for (char& c : head)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const auto at = head.find("content-length: ");
    // Without a length the answer never counts as complete, and the reader goes on until the
    // server closes. stoul stops at the first character that is no digit, so the rest of the head
    // does no harm.
    return at != std::string::npos && got.size() >= end + 4 + std::stoul(head.substr(at + 16));
}

// Blocking GET from a thread of its own: the whole answer, or "" when the
// connection failed.
std::string BlockingGet(quint16 port, const std::string& path) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string got;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        const std::string req = "GET " + path + " HTTP/1.1\r\nHost: x\r\n\r\n";
        // MSG_NOSIGNAL turns a connection closed by the server into an error result; otherwise
        // SIGPIPE would end the whole test program.
        if (::send(fd, req.data(), req.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(req.size())) {
            char buf[4096];
            // Completeness is checked before each recv, since the server keeps the connection open
            // and another read would block. A result of 0 means closed and a negative one failed;
            // both end the loop.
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
        forwarded_ =
            std::make_unique<web::ForwardedData>(data_, [this](std::function<void()> task) {
                // Counted by the thread that asks for data, not by the test's, hence the atomic.
                ++posted_;
                // Queued to an object living on the test's thread, so the task runs only when that
                // thread turns its event loop.
                QMetaObject::invokeMethod(&receiver_, std::move(task), Qt::QueuedConnection);
            });
        handler_ = std::make_unique<web::Handler>(*forwarded_, web::HandlerConfig{});
        server_ = std::make_unique<WebServerThread>(*handler_);
        ASSERT_TRUE(server_->Listen(QHostAddress::LocalHost, 0))
            << server_->ErrorText().toStdString();
    }
    void Stop() {
        // Closing comes first because it releases a request still waiting for this thread. Taking
        // the server down before that would wait for a thread that is itself waiting for this one.
        forwarded_->Close();
        server_.reset();
    }
    web::testing::FakeDashboard data_;
    QObject receiver_;
    std::atomic<int> posted_{0};
    std::unique_ptr<web::ForwardedData> forwarded_;
    std::unique_ptr<web::Handler> handler_;
    std::unique_ptr<WebServerThread> server_;
};

TEST_F(ServerThreadTest, AnswersWhileTheProgramsThreadRunsItsLoop) {
    Start();
    std::string answer;
    std::atomic<bool> done{false};
    // The blocking client needs its own thread: on this one it would stop the event loop that has
    // to supply the data for its answer.
    std::thread client([&] {
        answer = BlockingGet(server_->Port(), "/api/devices/A");
        done = true;
    });
    EXPECT_TRUE(WaitFor([&] { return done.load(); }));
    // After the join the answer can be read without a lock.
    client.join();
    EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << answer.substr(0, 80);
    EXPECT_NE(answer.find("\"kind\":\"mx\""), std::string::npos);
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
    Stop();
    client.join();
    EXPECT_EQ(answer.rfind("HTTP/1.1 503", 0), 0u) << answer.substr(0, 80);
}

TEST_F(ServerThreadTest, APortInUseIsReported) {
    QTcpServer taken;
    ASSERT_TRUE(taken.listen(QHostAddress::LocalHost, 0));
    // The task is dropped because no request can arrive: this server never gets to listen.
    forwarded_ = std::make_unique<web::ForwardedData>(data_, [](std::function<void()>) {});
    handler_ = std::make_unique<web::Handler>(*forwarded_, web::HandlerConfig{});
    WebServerThread server(*handler_);
    EXPECT_FALSE(server.Listen(QHostAddress::LocalHost, taken.serverPort()));
    EXPECT_FALSE(server.ErrorText().isEmpty());
    EXPECT_EQ(server.Port(), 0);
}

} // namespace
} // namespace kestrano
