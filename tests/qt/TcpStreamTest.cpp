// QtTcpStream against loopback servers: a QTcpServer for the ordinary
// cases, a refusing port, and a listener with a full backlog for a connect
// attempt that never completes.

#include "QtWait.h"
#include "qt/QtTcpStream.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <functional>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace kestrano::qt {
namespace {

using fakes::WaitFor;

// Everything the stream raised, in order.
struct Events {
    // Counts rather than flags, so a callback raised twice shows up as 2 instead of passing
    // unnoticed.
    int connected = 0;
    int disconnected = 0;
    // Chunks are appended as they arrive, so a test compares the joined bytes and does not depend
    // on how TCP split them.
    std::string data;
    std::vector<platform::TcpError> errors;
};

// The callbacks only record into `ev`; a test acts on the stream, lets WaitFor run until `ev`
// shows the awaited result, then checks the remaining fields for anything raised besides it.
class TcpStreamTest : public ::testing::Test {
  protected:
    // Qt's sockets and timers deliver their events through an event loop, which needs an
    // application object before the first test starts.
    static void SetUpTestSuite() { fakes::EnsureCoreApplication(); }

    void SetUp() override {
        stream.onConnected = [this] { ++ev.connected; };
        stream.onDisconnected = [this] { ++ev.disconnected; };
        stream.onData = [this](const std::string& b) { ev.data += b; };
        // The message text is dropped: the tests compare the error code alone.
        stream.onError = [this](platform::TcpError e, const std::string&) {
            ev.errors.push_back(e);
        };
    }

    // Connects the stream to `server` and returns the server's end.
    QTcpSocket* ConnectTo(QTcpServer& server) {
        stream.ConnectToHost("127.0.0.1", server.serverPort(), 5000);
        EXPECT_FALSE(stream.IsConnected()); // ConnectToHost does not wait
        // The two ends learn of the connection in separate events, in either order, so both are
        // awaited. The count must be exactly 1, which makes this usable for a fixture's first
        // connection only.
        if (!WaitFor([&] { return ev.connected == 1 && server.hasPendingConnections(); }))
            return nullptr;
        // The returned socket is a child of `server` and is deleted with it, so callers must not
        // delete it or use it after the server is gone.
        return server.nextPendingConnection();
    }

    QtTcpStream stream;
    Events ev;
};

TEST_F(TcpStreamTest, ExchangesBytesAndClosesOnce) {
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    QTcpSocket* peer = ConnectTo(server);
    ASSERT_NE(peer, nullptr);
    EXPECT_TRUE(stream.IsConnected());

    // The explicit length keeps the NUL from ending the string: 4 letters, CR, LF, 0xFF, NUL and x
    // make 9 bytes. A stream that altered line ends or doubled 0xFF would fail the comparison.
    const std::string sent("gate\r\n\xFF\x00x", 9);
    stream.Write(sent);
    QByteArray got;
    // Each poll takes what has arrived so far, since the 9 bytes may come in several pieces.
    ASSERT_TRUE(WaitFor([&] {
        got += peer->readAll();
        return got.size() >= 9;
    }));
    EXPECT_EQ(got.toStdString(), sent);

    peer->write("login: ");
    ASSERT_TRUE(WaitFor([&] { return ev.data.size() >= 7; }));
    EXPECT_EQ(ev.data, "login: ");

    stream.Disconnect();
    EXPECT_FALSE(stream.IsConnected());
    // No events are processed between the call and this check, so Disconnect itself must raise
    // onDisconnected before it returns.
    EXPECT_EQ(ev.disconnected, 1);
    // Waiting for the peer to see the close also gives a late second notification time to arrive,
    // which the next count would catch.
    ASSERT_TRUE(WaitFor([&] { return peer->state() == QAbstractSocket::UnconnectedState; }));
    EXPECT_EQ(ev.disconnected, 1);
    EXPECT_TRUE(ev.errors.empty());
    stream.Disconnect();
    EXPECT_EQ(ev.disconnected, 1);
}

TEST_F(TcpStreamTest, PeerCloseIsADisconnectNotAnError) {
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    QTcpSocket* peer = ConnectTo(server);
    ASSERT_NE(peer, nullptr);
    peer->write("bye");
    peer->flush();
    peer->disconnectFromHost();
    ASSERT_TRUE(WaitFor([&] { return ev.disconnected == 1; }));
    // Checked as soon as the disconnect is seen, so bytes received before the close must be handed
    // over ahead of it.
    EXPECT_EQ(ev.data, "bye");
    // Qt reports a close by the other side as a socket error, RemoteHostClosedError; the stream
    // must not pass that on.
    EXPECT_TRUE(ev.errors.empty());
    EXPECT_FALSE(stream.IsConnected());
}

TEST_F(TcpStreamTest, ClosedPortIsRefused) {
    quint16 port = 0;
    {
        QTcpServer probe; // a port that was free a moment ago and now refuses
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
        port = probe.serverPort();
    }
    stream.ConnectToHost("127.0.0.1", port, 5000);
    ASSERT_TRUE(WaitFor([&] { return !ev.errors.empty(); }));
    // Comparing the whole list also rejects a second error for the same attempt.
    EXPECT_EQ(ev.errors, std::vector<platform::TcpError>{platform::TcpError::Refused});
    EXPECT_EQ(ev.connected, 0);
    EXPECT_EQ(ev.disconnected, 0);
    EXPECT_FALSE(stream.IsConnected());
}

// A listener that never accepts, its one-place queue taken: further SYNs
// are dropped, so a connect attempt hangs until its time-out.
struct FullListener {
    int listener = -1;
    int filler = -1;
    quint16 port = 0;

    // The zeroed address asks for port 0, so the kernel picks a free one and getsockname reads it
    // back. `port` stays 0 if any step fails, which the tests check before using it.
    FullListener() {
        listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(listener, reinterpret_cast<sockaddr*>(&a), len) != 0 ||
            ::listen(listener, 0) != 0 ||
            ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            return;
        port = ntohs(a.sin_port);
        filler = ::socket(AF_INET, SOCK_STREAM, 0);
        // The kernel completes this handshake without an accept, so the connection stays in the
        // queue and occupies it for as long as `filler` is open.
        if (::connect(filler, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
            port = 0;
    }
    ~FullListener() {
        if (filler >= 0)
            ::close(filler);
        if (listener >= 0)
            ::close(listener);
    }
};

TEST_F(TcpStreamTest, AttemptThatHangsEndsInTimeout) {
    FullListener full;
    ASSERT_NE(full.port, 0);
    stream.ConnectToHost("127.0.0.1", full.port, 300);
    ASSERT_TRUE(WaitFor([&] { return !ev.errors.empty(); }));
    EXPECT_EQ(ev.errors, std::vector<platform::TcpError>{platform::TcpError::Timeout});
    EXPECT_EQ(ev.connected, 0);
    EXPECT_FALSE(stream.IsConnected());
}

TEST_F(TcpStreamTest, DisconnectStopsAnAttemptSilently) {
    FullListener full;
    ASSERT_NE(full.port, 0);
    stream.ConnectToHost("127.0.0.1", full.port, 100);
    stream.Disconnect();
    // Past the attempt's time-out nothing has been raised.
    QTimer later;
    later.setSingleShot(true);
    // 300 ms against the attempt's 100 ms: a time-out timer left running by Disconnect would fire
    // well within the wait and be recorded.
    later.start(300);
    ASSERT_TRUE(WaitFor([&] { return !later.isActive(); }));
    EXPECT_TRUE(ev.errors.empty());
    EXPECT_EQ(ev.connected + ev.disconnected, 0);
}

} // namespace
} // namespace kestrano::qt
