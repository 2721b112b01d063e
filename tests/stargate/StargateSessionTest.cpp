/*
 * Drives a StarGate session through its dialogue against a fake TCP stream and two fake timers, so
 * no network is used and no time passes. The fixture hands the fakes to the session but keeps
 * pointers to them: replies go in through the stream, and the bytes written, the status and memo
 * texts and the outcomes are read back. A normal run goes from opening through login, password and
 * pass-through to one command per acknowledgement, after which the session closes. Other tests
 * break that path with odd replies, errors, time-outs and early closes.
 */
#include "stargate/StargateSession.h"

#include "Fakes.h"
#include "settings/Settings.h"

#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace kestrano::stargate {
namespace {

using fakes::FakeTcpStream;
using fakes::FakeTimer;
using platform::TcpError;
using Texts = std::vector<std::string>;

const std::string kUser = "gate";
// TearDown looks for this string in every text shown, so it must not be part of any ordinary
// status or memo text.
const std::string kPassword = "qzrt";

// A session wired as the main window wires it: status texts and the
// connected / disconnected texts into one status list, messages into a memo.
class SessionTest : public ::testing::Test {
  protected:
    SessionTest() {
        auto s = std::make_unique<FakeTcpStream>();
        auto t = std::make_unique<FakeTimer>();
        auto d = std::make_unique<FakeTimer>();
        // The pointers are taken before the fakes are moved into the session, which owns them from
        // then on; they are good only as long as the session lives.
        stream = s.get();
        timer = t.get();
        deadline = d.get();
        // The first timer is the read time-out, the second the deadline of the whole session. Both
        // have the same type here, so swapping them would still compile.
        session = std::make_unique<StargateSession>(std::move(s), std::move(t), std::move(d));
        session->host = "h";
        session->port = 23;
        session->sgUser = kUser;
        session->sgPassword = kPassword;
        session->OnStatus = [this](StargateSession&, const std::string& text) {
            status.push_back(text);
        };
        session->OnMessage = [this](StargateSession&, const std::string& text) {
            memo.push_back(text);
        };
        session->OnConnected = [this](StargateSession& sender) {
            status.push_back("Connecting to " + sender.host);
        };
        session->OnDisconnected = [this](StargateSession&) { status.push_back("DisConnected"); };
        session->OnEnded = [this](StargateSession&, bool completed) {
            ends.push_back(completed ? "completed" : "failed");
        };
    }

    // Runs after every test of this fixture and those derived from it, so no test can let the
    // password into a status or memo text unnoticed.
    void TearDown() override {
        for (const auto& t : status)
            EXPECT_EQ(t.find(kPassword), std::string::npos) << t;
        for (const auto& t : memo)
            EXPECT_EQ(t.find(kPassword), std::string::npos) << t;
    }

    // Publishes four variables: the level at base, then f1, f2 and f3 at base + 1 to base + 3.
    // With base 13, f3 goes to variable 16.
    void Load(int base, int level, bool f1 = false, bool f2 = false, bool f3 = false) {
        settings::RunTime rt;
        rt.settings.sgBaseVariable = base;
        rt.smoothedPvVolts = level;
        rt.alarms.lowBattery = f1;
        rt.alarms.highBattery = f2;
        rt.alarms.noAc = f3;
        LoadPublishedValues(*session, rt);
    }

    // Opens the link and lets the fake accept it; the controller has sent nothing yet.
    void Connect() {
        session->OpenLink();
        stream->AcceptConnection();
    }

    // Logged in and in pass-through mode; nothing written kept.
    void ToPassThru() {
        Connect();
        stream->Receive("login: ");
        stream->Receive("password: ");
        stream->Receive("Accepted\r\n");
        // Clearing before "PassThru" leaves the first command alone in written, where RunCommands
        // picks it up.
        stream->written.clear();
        memo.clear();
        stream->Receive("PassThru\r\n");
    }

    // Acknowledges until the session closes; returns every command written.
    Texts RunCommands() {
        // The first command was already sent in answer to "PassThru", so it is collected before
        // any acknowledgement is given.
        Texts commands{stream->written};
        // Each acknowledgement brings the next command until the session closes. The guard ends
        // the loop for a session that never does.
        for (int guard = 0; guard < 25 && session->Connected(); ++guard) {
            stream->written.clear();
            stream->Receive("##0\r\n");
            // An acknowledgement that only closes the session writes nothing and must not add an
            // empty command.
            if (!stream->written.empty())
                commands.push_back(stream->written);
        }
        return commands;
    }

    FakeTcpStream* stream = nullptr;
    FakeTimer* timer = nullptr;
    FakeTimer* deadline = nullptr;
    std::unique_ptr<StargateSession> session;
    Texts status;
    Texts memo;
    Texts ends; // each OnEnded, in order
};

// One command as it appears on the wire: the command text with its CR, then
// the line end.
std::string Wire(const std::string& nn, const std::string& hh) {
    // Level 52 for variable 13 is Wire("13", "34"), since 52 is 34 in hex; it gives ##%26133401,
    // two CRs and an LF.
    return "##%26" + nn + hh + "01\r\r\n";
}

TEST_F(SessionTest, WholeSessionByteForByte) {
    Load(13, 52);
    session->OpenLink();
    EXPECT_TRUE(session->active);
    EXPECT_EQ(stream->host, "h");
    EXPECT_EQ(stream->port, 23);
    EXPECT_EQ(stream->timeoutMs, 10000);
    EXPECT_TRUE(stream->connecting);

    stream->AcceptConnection();
    stream->Receive("login: ");
    EXPECT_EQ(stream->written, "gate\r\n");
    stream->written.clear();
    stream->Receive("password: ");
    EXPECT_EQ(stream->written, "qzrt\r\n");
    stream->written.clear();
    stream->Receive("Accepted\r\n");
    // "Accepted" is not answered; the first command waits for "PassThru".
    EXPECT_EQ(stream->written, "");
    stream->Receive("PassThru\r\n");

    const Texts commands = RunCommands();
    ASSERT_EQ(commands.size(), 4u);
    // Spelled out in hex so that the bytes are checked without the help of Wire: ##%26160001, CR,
    // CR, LF.
    EXPECT_EQ(commands.front(), "\x23\x23\x25\x32\x36\x31\x36\x30\x30\x30\x31\x0D\x0D\x0A");
    EXPECT_EQ(commands[1], Wire("15", "00"));
    EXPECT_EQ(commands[2], Wire("14", "00"));
    EXPECT_EQ(commands.back(), "\x23\x23\x25\x32\x36\x31\x33\x33\x34\x30\x31\x0D\x0D\x0A");
    // The memo gets each command with its own CR but without the line end added for the wire.
    EXPECT_EQ(memo, (Texts{"##%26160001\r", "##%26150001\r", "##%26140001\r", "##%26133401\r"}));
    EXPECT_EQ(status, (Texts{"Attempting a connection to h.", "Connecting to h", "DisConnected"}));
    EXPECT_FALSE(session->active);
    // The entries are used from the last down, which is why variable 16 goes out first, and none
    // may be left at the end.
    EXPECT_EQ(session->varCount, 0);
    EXPECT_FALSE(timer->Enabled());
}

struct Published {
    // Becomes part of the test's name, so it must be unique in its table and hold only letters and
    // digits.
    const char* name;
    int base;
    int level;
    bool flag1, flag2, flag3;
    Texts commands; // in the order sent
};

// Inherits the fixture, so each row of the table gets a new session with empty lists.
class PublishedTest : public SessionTest, public ::testing::WithParamInterface<Published> {};

TEST_P(PublishedTest, CommandsFromLastEntryDown) {
    const auto& p = GetParam();
    // The values must be loaded before pass-through begins, because "PassThru" already sends the
    // first of them.
    Load(p.base, p.level, p.flag1, p.flag2, p.flag3);
    ToPassThru();
    EXPECT_EQ(RunCommands(), p.commands);
}

// The rows cover the number formats: base 98 runs on to 101, sent as 01; level 7 is padded to 07;
// 171 is AB; 300 is 12C, as 256 + 2 * 16 + 12.
INSTANTIATE_TEST_SUITE_P(
    Values, PublishedTest,
    ::testing::Values(
        // Variables 101 and 100 keep their last two digits.
        Published{"Base98",
                  98,
                  52,
                  false,
                  false,
                  false,
                  {Wire("01", "00"), Wire("00", "00"), Wire("99", "00"), Wire("98", "34")}},
        Published{"Base1PadsToTwoDigits",
                  1,
                  7,
                  false,
                  false,
                  false,
                  {Wire("04", "00"), Wire("03", "00"), Wire("02", "00"), Wire("01", "07")}},
        // Three hex digits make the command one byte longer.
        Published{"Level300",
                  13,
                  300,
                  false,
                  false,
                  false,
                  {Wire("16", "00"), Wire("15", "00"), Wire("14", "00"), Wire("13", "12C")}},
        Published{"Level0",
                  13,
                  0,
                  false,
                  false,
                  false,
                  {Wire("16", "00"), Wire("15", "00"), Wire("14", "00"), Wire("13", "00")}},
        Published{"LevelHexUpperCase",
                  13,
                  171,
                  false,
                  false,
                  false,
                  {Wire("16", "00"), Wire("15", "00"), Wire("14", "00"), Wire("13", "AB")}},
        Published{"FlagsEachToTheirVariable",
                  13,
                  52,
                  true,
                  false,
                  true,
                  {Wire("16", "01"), Wire("15", "00"), Wire("14", "01"), Wire("13", "34")}}),
    [](const auto& p) { return std::string(p.param.name); });

// What one chunk does to a connected session that has not logged in yet.
struct Reply {
    const char* name;
    std::string chunk;
    // Empty when the chunk must go unanswered.
    std::string written; // bytes sent in answer
    Texts memo;
};

class ReplyTest : public SessionTest, public ::testing::WithParamInterface<Reply> {};

TEST_P(ReplyTest, FirstMatchingTestWins) {
    Load(13, 52);
    Connect();
    // The chunk arrives whole and as the first thing the controller says, so only the chunk itself
    // decides the reply.
    stream->Receive(GetParam().chunk);
    EXPECT_EQ(stream->written, GetParam().written);
    EXPECT_EQ(memo, GetParam().memo);
    // Even an unknown reply leaves the session open; it is shown in the memo and the dialogue goes
    // on.
    EXPECT_TRUE(session->active);
}

// The rows fix the matching rules: "login" counts only at the start of a chunk, while "password"
// may follow a line end, and both are case-sensitive. Where several words match, login goes before
// the rest and "Accepted" before "PassThru".
INSTANTIATE_TEST_SUITE_P(
    Chunks, ReplyTest,
    ::testing::Values(Reply{"LoginPrompt", "login: ", "gate\r\n", {}},
                      Reply{"LoginWhateverFollows", "login password: PassThru", "gate\r\n", {}},
                      Reply{"GreetingBeforeLogin",
                            "Welcome\r\nlogin: ",
                            "",
                            {"Invalid message:\r\nWelcome\r\nlogin: "}},
                      Reply{"LoginUpperCase", "Login: ", "", {"Invalid message:\r\nLogin: "}},
                      Reply{"PasswordPrompt", "\r\npassword: ", "qzrt\r\n", {}},
                      Reply{
                          "PasswordCapitalP", "Password: ", "", {"Invalid message:\r\nPassword: "}},
                      // Counts as "Accepted" only: no command before a later "PassThru".
                      Reply{"AcceptedAndPassThru", "Accepted\r\nPassThru\r\n", "", {}},
                      Reply{"PassThru", "PassThru\r\n", Wire("16", "00"), {"##%26160001\r"}},
                      Reply{"AckBeforePassThru", "##0\r\n", Wire("16", "00"), {"##%26160001\r"}},
                      Reply{"Unknown", "Error 3\r\n", "", {"Invalid message:\r\nError 3\r\n"}}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(SessionTest, EchoedPasswordIsMaskedInTheMemo) {
    Load(13, 52);
    Connect();
    stream->Receive("password: ");
    // A controller that echoes input sends the password back as an unknown reply, which would
    // otherwise be shown as it came.
    stream->Receive("qzrt\r\n");
    EXPECT_EQ(memo, (Texts{"Invalid message:\r\n****\r\n"}));
}

TEST_F(SessionTest, PasswordEchoedOneCharacterAPacketNeverShows) {
    Load(13, 52);
    Connect();
    stream->Receive("login: ");
    stream->Receive("gate\r\n");
    stream->Receive("password: ");
    // No single packet holds the password here, so a search for the whole word would miss it; the
    // session has to mask letter by letter. TearDown could not see this leak either, as it looks
    // at one text at a time.
    for (const char c : kPassword + "\r\n")
        stream->Receive(std::string(1, c));
    // Each text starts with an "Invalid message:" line. Cutting after its first newline and
    // joining the rest gives the echo as a reader would piece it together.
    std::string shown;
    for (const auto& l : memo)
        shown += l.substr(l.find('\n') + 1);
    EXPECT_EQ(shown, "gate\r\n****\r\n");
    // Once the login is accepted, replies show as they are again.
    stream->Receive("Accepted\r\n");
    // The z is also a letter of the password, so this shows that masking stops after "Accepted".
    stream->Receive("zap\r\n");
    EXPECT_EQ(memo.back(), "Invalid message:\r\nzap\r\n");
}

TEST_F(SessionTest, AFloodOfBinaryRepliesPutsLittleIntoTheMemo) {
    Load(13, 52);
    Connect();
    // 64 KiB of the escape character, which is not printable and must not reach the memo as it is.
    const std::string chunk(65536, '\x1b');
    for (int i = 0; i < 50; ++i)
        stream->Receive(chunk);
    ASSERT_EQ(memo.size(), 50u);
    for (const auto& l : memo) {
        // The 40 spare characters cover what is put around the shown part: the heading line takes
        // 18 and the byte count "(65536 bytes)" 13.
        EXPECT_LE(l.size(), StargateSession::kMaxShownChars + 40);
        EXPECT_EQ(l.find('\x1b'), std::string::npos);
        EXPECT_NE(l.find("(65536 bytes)"), std::string::npos) << l;
    }
}

// A controller that trickles a byte every 20 s, or sends only telnet NOPs,
// never lets the read time-out run out; the deadline ends the session.
TEST_F(SessionTest, ASessionThatDoesNotFinishEndsAtItsDeadline) {
    // Telnet's IAC NOP: two bytes of protocol that carry no text.
    const std::string kNop = "\xff\xf1";
    // Both rounds use the same session, so the second also shows that it can be opened again after
    // a deadline.
    for (const std::string& trickle : {std::string("x"), kNop}) {
        status.clear();
        Load(13, 52);
        session->OpenLink();
        // The deadline runs from OpenLink on, before the connection is made, so it covers
        // connecting as well.
        EXPECT_TRUE(deadline->Enabled());
        EXPECT_EQ(deadline->Interval(), StargateSession::kDeadlineMs);
        stream->AcceptConnection();
        for (int i = 0; i < 3; ++i) {
            stream->Receive(trickle); // every 20 s: the read timer starts again
            EXPECT_TRUE(session->active);
        }
        // The fake has no clock: the deadline runs out only when the test fires it.
        ASSERT_TRUE(deadline->Fire());
        EXPECT_FALSE(session->active);
        EXPECT_FALSE(stream->IsConnected());
        EXPECT_FALSE(timer->Enabled());
        EXPECT_FALSE(deadline->Enabled());
        EXPECT_EQ(status, (Texts{"Attempting a connection to h.", "Connecting to h",
                                 "StarGate session did not finish within 30 s.", "DisConnected"}));
    }
}

TEST_F(SessionTest, ASessionThatEndsInTimeStopsItsDeadline) {
    Load(13, 52);
    ToPassThru();
    RunCommands();
    EXPECT_FALSE(session->active);
    EXPECT_FALSE(deadline->Enabled());
    // Opening again starts the deadline anew, and a refused connection must stop it just as a
    // completed session does.
    session->OpenLink();
    stream->Fail(TcpError::Refused);
    EXPECT_FALSE(deadline->Enabled());
}

struct Failure {
    const char* name;
    TcpError error;
    Texts status; // after "Attempting a connection to h."
};

class FailureTest : public SessionTest, public ::testing::WithParamInterface<Failure> {};

TEST_P(FailureTest, ShowsItsTextAndEndsTheAttempt) {
    Load(13, 52);
    session->OpenLink();
    stream->Fail(GetParam().error);
    // Every attempt begins with this line, so the table holds only what comes after it.
    Texts expected{"Attempting a connection to h."};
    expected.insert(expected.end(), GetParam().status.begin(), GetParam().status.end());
    EXPECT_EQ(status, expected);
    EXPECT_FALSE(session->active);
    EXPECT_FALSE(stream->connecting);
    EXPECT_TRUE(memo.empty());
}

// Each error has its own text, compared to the letter. Only HostNotFound and Other are followed by
// "DisConnected"; the rest end with their text alone.
INSTANTIATE_TEST_SUITE_P(
    Connect, FailureTest,
    ::testing::Values(
        Failure{"Refused", TcpError::Refused, {"unable to connect to h."}},
        Failure{"Timeout", TcpError::Timeout, {"unable to connect to h."}},
        Failure{"Unreachable", TcpError::Unreachable, {"socket error connecting to h."}},
        Failure{"HostNotFound", TcpError::HostNotFound, {"DNSResolver errors.", "DisConnected"}},
        Failure{"ClosedByPeer", TcpError::ClosedByPeer, {"connection has close gracefully."}},
        Failure{"Other", TcpError::Other, {"Unexpected exception occurred.", "DisConnected"}}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(SessionTest, PeerClosingMidDialogueEndsTheSession) {
    Load(13, 52);
    ToPassThru();
    stream->Disconnect(); // as the transport reports a peer's close
    EXPECT_EQ(status, (Texts{"Attempting a connection to h.", "Connecting to h", "DisConnected"}));
    EXPECT_FALSE(session->active);
    EXPECT_FALSE(timer->Enabled());
}

TEST_F(SessionTest, ErrorAfterConnectingClosesOnce) {
    Load(13, 52);
    Connect();
    // Once connected, the error adds no text of its own: "DisConnected" is all the user sees, and
    // it must come once.
    stream->Fail(TcpError::Other); // the transport drops the line without a close event
    // A reply that arrives after the end must not start the commands, though the values are still
    // loaded.
    stream->Receive("PassThru\r\n");
    EXPECT_EQ(status, (Texts{"Attempting a connection to h.", "Connecting to h", "DisConnected"}));
    EXPECT_FALSE(session->active);
    EXPECT_EQ(stream->written, "");
}

TEST_F(SessionTest, SilentControllerIsGivenUpAfterTheReadTimeout) {
    Load(13, 52);
    session->OpenLink();
    EXPECT_FALSE(timer->Enabled()); // connecting has its own time-out
    stream->AcceptConnection();
    EXPECT_TRUE(timer->Enabled());
    EXPECT_EQ(timer->Interval(), 60000);
    stream->Receive("login: ");
    // An answer from the controller must leave the read time-out running, since the next one may
    // never come.
    EXPECT_TRUE(timer->Enabled());

    // Stands for 60 s of silence after the login prompt was answered.
    ASSERT_TRUE(timer->Fire());
    EXPECT_EQ(status, (Texts{"Attempting a connection to h.", "Connecting to h",
                             "StarGate did not answer within 60 s.", "DisConnected"}));
    EXPECT_FALSE(session->active);
    EXPECT_FALSE(stream->IsConnected());
    EXPECT_FALSE(timer->Enabled());
}

TEST_F(SessionTest, CloseLinkWhileConnectingAbandonsTheAttempt) {
    Load(13, 52);
    session->OpenLink();
    // The fake has not accepted yet, so this must cancel a pending attempt, not close a
    // connection.
    session->CloseLink();
    stream->AcceptConnection(); // too late: nothing may follow
    stream->Receive("login: ");
    EXPECT_FALSE(stream->connecting);
    EXPECT_FALSE(stream->IsConnected());
    EXPECT_EQ(stream->written, "");
    EXPECT_EQ(status, (Texts{"Attempting a connection to h.", "DisConnected"}));
    EXPECT_FALSE(session->active);
}

TEST_F(SessionTest, OpeningAnOpenLinkClosesIt) {
    Load(13, 52);
    Connect();
    // Drops the lines of the first opening, so that only those of the second are compared.
    status.clear();
    // A second call on an open link does not start another connection: it reports the open one,
    // closes it and leaves the session inactive.
    session->OpenLink();
    EXPECT_EQ(status, (Texts{"Attempting a connection to h.",
                             "connecting using an already open connection.", "DisConnected"}));
    EXPECT_FALSE(session->active);
    EXPECT_FALSE(stream->IsConnected());
    EXPECT_FALSE(stream->connecting);
}

// Every way a session ends says so once: completed only when every value
// was written, failed for every other end.
TEST_F(SessionTest, EachSessionEndsOnceCompletedOrFailed) {
    // One way for a session to end: run plays it from the opening on, and outcome is the only
    // entry OnEnded may then leave in ends.
    struct Case {
        const char* name;
        std::function<void()> run;
        const char* outcome;
    };
    const Case cases[] = {
        {"every value written",
         [this] {
             ToPassThru();
             RunCommands();
         },
         "completed"},
        {"refused",
         [this] {
             session->OpenLink();
             stream->Fail(TcpError::Refused);
         },
         "failed"},
        {"no such host",
         [this] {
             session->OpenLink();
             stream->Fail(TcpError::HostNotFound);
         },
         "failed"},
        {"closed by the peer before connecting",
         [this] {
             session->OpenLink();
             stream->Fail(TcpError::ClosedByPeer);
         },
         "failed"},
        {"peer closes mid-dialogue",
         [this] {
             ToPassThru();
             stream->Disconnect();
         },
         "failed"},
        {"an error after connecting",
         [this] {
             Connect();
             stream->Fail(TcpError::Other);
         },
         "failed"},
        {"no answer",
         [this] {
             Connect();
             timer->Fire();
         },
         "failed"},
        {"past its deadline",
         [this] {
             Connect();
             deadline->Fire();
         },
         "failed"},
        {"closed while connecting",
         [this] {
             session->OpenLink();
             session->CloseLink();
             stream->AcceptConnection();
         },
         "failed"},
    };
    // All cases share one session, so each must leave it closed; a link still open would make the
    // next OpenLink close it instead.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ends.clear();
        // The values are loaded anew because a completed run has used them up and a failed one may
        // have left some behind.
        Load(13, 52);
        c.run();
        EXPECT_EQ(ends, Texts{c.outcome});
        session->CloseLink(); // ended already: says nothing more
        EXPECT_EQ(ends, Texts{c.outcome});
    }
}

TEST_F(SessionTest, EntryBeyondTheTableIsAnError) {
    Load(13, 52);
    // One more than the table holds. It is set after Load so that the loaded values do not replace
    // it.
    session->varCount = StargateSession::kMaxVars + 1;
    Connect();
    // The fake passes the reply on directly, so the exception comes out of Receive. It must be
    // thrown before a command is written.
    EXPECT_THROW(stream->Receive("PassThru\r\n"), text::RangeError);
    EXPECT_EQ(stream->written, "");
}

} // namespace
} // namespace kestrano::stargate
