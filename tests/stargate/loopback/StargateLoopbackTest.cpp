// The StarGate session over a real socket: a scripted controller on a
// loopback QTcpServer, the session on QtTcpStream and QtTimer.

#include "QtWait.h"
#include "qt/QtPlatform.h"
#include "qt/QtTcpStream.h"
#include "settings/Settings.h"
#include "stargate/StargateSession.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace kestrano::qt {
namespace {

using fakes::WaitFor;

using Texts = std::vector<std::string>;

const std::string IAC = "\xFF";
const std::string DONT = "\xFE";
const std::string DO = "\xFD";
const std::string WONT = "\xFC";
const std::string WILL = "\xFB";
const std::string SB = "\xFA";
const std::string SE = "\xF0";
const std::string TTYPE = "\x18";
const std::string ECHO_ = "\x01";
const std::string SGA = "\x03";
const std::string NAWS = "\x1F";
const std::string kHost = "127.0.0.1";
const std::string kPassword = "qzrt";

// Waits for `expect` to have arrived (searching past what earlier steps
// matched), then sends `reply`, or hangs up.
struct Step {
    // An empty text matches at once, so such a first step sends its reply as soon as the session
    // connects.
    std::string expect;
    std::string reply;
    // A step that hangs up ignores its reply.
    bool hangUp = false;
};

// A StarGate that plays a script on its first connection and records every
// byte it receives.
class ScriptedStarGate {
  public:
    explicit ScriptedStarGate(std::vector<Step> script) : script_(std::move(script)) {
        // Port 0 lets the system pick a free port, which port() then reports to the test.
        server_.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server_, &QTcpServer::newConnection, [this] {
            peer_ = server_.nextPendingConnection();
            QObject::connect(peer_, &QTcpSocket::readyRead, [this] {
                received += peer_->readAll().toStdString();
                Play();
            });
            QObject::connect(peer_, &QTcpSocket::disconnected, [this] { peerClosed = true; });
            // Needed besides the call on readyRead, because the session says nothing until the
            // controller has spoken.
            Play();
        });
    }
    quint16 port() const { return server_.serverPort(); }
    // True once the last step has matched; its reply may still be on its way. An empty script is
    // done from the start.
    bool Done() const { return next_ == script_.size(); }

    std::string received;
    bool peerClosed = false;

  private:
    // Plays as many steps as the bytes so far allow. TCP may split or join what the session sends,
    // so the search runs over everything received and not over the latest read.
    void Play() {
        while (next_ < script_.size()) {
            const Step& s = script_[next_];
            const auto at = received.find(s.expect, matched_);
            if (at == std::string::npos)
                return;
            // Moves past the match, so that each step needs bytes of its own. Otherwise the first
            // command's line end would satisfy all four "\r\r\n" steps and draw four
            // acknowledgements at once.
            matched_ = at + s.expect.size();
            ++next_;
            if (s.hangUp) {
                // Qt sends data still waiting in the socket before it closes, so replies of
                // earlier steps are not lost.
                peer_->disconnectFromHost();
                return;
            }
            if (!s.reply.empty())
                peer_->write(s.reply.data(), static_cast<qint64>(s.reply.size()));
        }
    }

    QTcpServer server_;
    QTcpSocket* peer_ = nullptr;
    std::vector<Step> script_;
    std::size_t next_ = 0;
    std::size_t matched_ = 0;
};

class StargateLoopbackTest : public ::testing::Test {
  protected:
    // Qt's sockets and timers need an application object before they can deliver events.
    static void SetUpTestSuite() { fakes::EnsureCoreApplication(); }

    void TearDown() override {
        for (const auto& t : status)
            EXPECT_EQ(t.find(kPassword), std::string::npos) << t;
        for (const auto& t : memo)
            EXPECT_EQ(t.find(kPassword), std::string::npos) << t;
    }

    // Loads and opens a session as the publishing step does, wired as the
    // main window wires it.
    void Open(quint16 port, int smoothedPvVolts = 52, int baseVariable = 13,
              int readTimeout = 60000) {
        session = std::make_unique<stargate::StargateSession>(std::make_unique<qt::QtTcpStream>(),
                                                              std::make_unique<qt::QtTimer>(),
                                                              std::make_unique<qt::QtTimer>());
        session->OnStatus = [this](stargate::StargateSession&, const std::string& t) {
            status.push_back(t);
        };
        session->OnMessage = [this](stargate::StargateSession&, const std::string& t) {
            memo.push_back(t);
        };
        session->OnConnected = [this](stargate::StargateSession& s) {
            status.push_back("Connecting to " + s.host);
        };
        session->OnDisconnected = [this](stargate::StargateSession&) {
            status.push_back("DisConnected");
        };
        settings::RunTime rt;
        rt.settings.sgBaseVariable = baseVariable;
        rt.smoothedPvVolts = smoothedPvVolts;
        session->host = kHost;
        session->port = port;
        session->sgUser = "gate";
        session->sgPassword = kPassword;
        session->readTimeout = readTimeout;
        stargate::LoadPublishedValues(*session, rt);
        session->OpenLink();
    }

    // Covers each way a session can end, since active turns false after a normal close, a time-out
    // and a failed connect alike.
    bool WaitForEnd() {
        return WaitFor([this] { return !session->active; });
    }

    std::unique_ptr<stargate::StargateSession> session;
    Texts status;
    Texts memo;
};

TEST_F(StargateLoopbackTest, WholeSessionEveryByteTheControllerGets) {
    // After "Accepted" the controller asks for an option it knows we refuse;
    // the refusal shows the chunk was read, so "PassThru" comes in a chunk
    // of its own.
    ScriptedStarGate gate({
        {"", IAC + DO + TTYPE + IAC + DO + ECHO_ + IAC + WILL + SGA},
        {IAC + WILL + TTYPE + IAC + WONT + ECHO_ + IAC + DONT + SGA,
         IAC + SB + TTYPE + "\x01" + IAC + SE},
        {IAC + SB + TTYPE + std::string(1, '\0') + "dumb" + IAC + SE, "login: "},
        {"\r\n", "password: "},
        {"\r\n", "Accepted\r\n" + IAC + DO + NAWS},
        {IAC + WONT + NAWS, "PassThru\r\n"},
        {"\r\r\n", "##0\r\n"},
        {"\r\r\n", "##0\r\n"},
        {"\r\r\n", "##0\r\n"},
        {"\r\r\n", "##0\r\n"},
    });
    Open(gate.port());
    ASSERT_TRUE(WaitForEnd());
    // The session turns inactive on its own side first. Waiting until the controller sees the
    // close makes sure that received is complete.
    ASSERT_TRUE(WaitFor([&] { return gate.peerClosed; }));

    // Telnet answers and dialogue share one stream, so this also fixes their order: the three
    // option answers, the terminal type, the login, the late refusal, then the commands from
    // variable 16 down to 13.
    EXPECT_EQ(gate.received, IAC + WILL + TTYPE + IAC + WONT + ECHO_ + IAC + DONT + SGA + IAC + SB +
                                 TTYPE + std::string(1, '\0') + "dumb" + IAC + SE + "gate\r\n" +
                                 "qzrt\r\n" + IAC + WONT + NAWS +
                                 "\x23\x23\x25\x32\x36\x31\x36\x30\x30\x30\x31\x0D\x0D\x0A"
                                 "##%26150001\r\r\n"
                                 "##%26140001\r\r\n"
                                 "\x23\x23\x25\x32\x36\x31\x33\x33\x34\x30\x31\x0D\x0D\x0A");
    EXPECT_EQ(status, (Texts{"Attempting a connection to 127.0.0.1.", "Connecting to 127.0.0.1",
                             "DisConnected"}));
    EXPECT_EQ(memo, (Texts{"##%26160001\r", "##%26150001\r", "##%26140001\r", "##%26133401\r"}));
}

// The refusal of NAWS tells the script that the greeting has been read, so the missing user name
// can be checked without a fixed wait.
TEST_F(StargateLoopbackTest, GreetingBeforeLoginGetsNoUserName) {
    ScriptedStarGate gate({
        {"", "Welcome\r\nlogin: " + IAC + DO + NAWS},
        {IAC + WONT + NAWS, ""},
    });
    Open(gate.port());
    ASSERT_TRUE(WaitFor([&] { return gate.Done(); }));
    EXPECT_EQ(gate.received, IAC + WONT + NAWS);
    EXPECT_EQ(memo, (Texts{"Invalid message:\r\nWelcome\r\nlogin: "}));
    // The session belongs to the fixture and outlives the local gate, so the link is closed while
    // the controller still exists.
    session->CloseLink();
}

// The first chunk counts as Accepted only, and the PassThru sent after the refusal draws the
// command. The last step sends no acknowledgement, so exactly one command arrives and the test has
// to close the link itself.
TEST_F(StargateLoopbackTest, AcceptedWithPassThruInOneChunkWaitsForTheNext) {
    ScriptedStarGate gate({
        {"", "Accepted\r\nPassThru\r\n" + IAC + DO + NAWS},
        {IAC + WONT + NAWS, "PassThru\r\n"},
        {"\r\r\n", ""},
    });
    Open(gate.port());
    ASSERT_TRUE(WaitFor([&] { return gate.Done(); }));
    EXPECT_EQ(gate.received, IAC + WONT + NAWS + "##%26160001\r\r\n");
    session->CloseLink();
}

TEST_F(StargateLoopbackTest, RefusedPort) {
    quint16 port = 0;
    {
        // Finds a free port and gives it up at the end of the block, so that nothing listens there
        // when the session tries it.
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
        port = probe.serverPort();
    }
    Open(port);
    ASSERT_TRUE(WaitForEnd());
    EXPECT_EQ(status,
              (Texts{"Attempting a connection to 127.0.0.1.", "unable to connect to 127.0.0.1."}));
    EXPECT_TRUE(memo.empty());
}

TEST_F(StargateLoopbackTest, SilentControllerIsGivenUp) {
    ScriptedStarGate gate({});
    // The read time-out of 300 ms appears in the status text as 1 s, so a part of a second is not
    // shown as 0.
    Open(gate.port(), 52, 13, 300);
    ASSERT_TRUE(WaitForEnd());
    ASSERT_TRUE(WaitFor([&] { return gate.peerClosed; }));
    EXPECT_EQ(status, (Texts{"Attempting a connection to 127.0.0.1.", "Connecting to 127.0.0.1",
                             "StarGate did not answer within 1 s.", "DisConnected"}));
    EXPECT_EQ(gate.received, "");
}

// The hang-up waits for the line end after the password. The one after the user name was already
// used by the step before, so both lines arrive before the connection drops.
TEST_F(StargateLoopbackTest, ControllerHangingUpMidDialogue) {
    ScriptedStarGate gate({
        {"", "login: "},
        {"gate\r\n", "password: "},
        {"\r\n", "", true},
    });
    Open(gate.port());
    ASSERT_TRUE(WaitForEnd());
    EXPECT_EQ(gate.received, "gate\r\nqzrt\r\n");
    EXPECT_EQ(status, (Texts{"Attempting a connection to 127.0.0.1.", "Connecting to 127.0.0.1",
                             "DisConnected"}));
    EXPECT_FALSE(session->Connected());
}

} // namespace
} // namespace kestrano::qt
