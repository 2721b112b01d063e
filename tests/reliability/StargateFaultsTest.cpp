// A StarGate that refuses, never answers, answers garbage or closes in the
// middle of the dialogue: each attempt ends with its status texts, records
// keep being shown meanwhile, and the next minute's attempt runs the
// dialogue to its end.

#include "Fakes.h"
#include "Records.h"
#include "Reliability.h"
#include "main/MainController.h"
#include "stargate/StargateSession.h"

#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

using namespace kestrano;
using namespace kestrano::reliability;

namespace {

// Goes into the settings file, the expected status texts and the check on the stream's host, so
// all three follow one value.
const std::string kHost = "127.0.0.1";

// One way for the far side to fail, with what the session must show for it. The test body is the
// same for each row.
struct Fault {
    // Also becomes the last part of the test's name, so GoogleTest accepts only letters, digits
    // and underscores here.
    const char* name;
    // What the far side does once the session tries to connect.
    std::function<void(fakes::FakeTcpStream&, fakes::FakeTimer&)> act;
    // The attempt's own first text is left out here; the test puts kAttempt in front of these.
    std::vector<std::string> statuses; // status texts after the attempt began
    std::string memo;                  // a text the memo shows afterwards, if any
};

// GoogleTest finds this through the argument's namespace and prints the name in its messages
// instead of the raw bytes of the struct.
void PrintTo(const Fault& f, std::ostream* os) {
    *os << f.name;
}

class StargateFaults : public ::testing::TestWithParam<Fault> {};

// Built from kHost while the statics are initialised, so kHost must stay above it in this file.
const std::string kAttempt = "Attempting a connection to " + kHost + ".";
const std::string kConnecting = "Connecting to " + kHost;

} // namespace

TEST_P(StargateFaults, AttemptEndsAndRecordsKeepFlowing) {
    TempDir app;
    // The settings are on disk before the controller is built on this folder.
    WriteBytes(app / "solvik.ini", "[General]\r\nSingleLine=0\r\nFile=0\r\nStream=1\r\n"
                                   "[Stargate]\r\nEnabled=1\r\nhost=" +
                                       kHost + "\r\n");
    fakes::FakePlatform platform;
    platform.clockValue.Set({2005, 1, 20, 10, 0, 0, 0});
    main::MainController main(platform, app.Path().string(), nullptr);
    main.Guarded([&] { main.FormCreate(); });
    std::vector<std::string> statuses;
    // Hooked up after FormCreate, so texts set during start-up are not in the list.
    main.statusLine.onSet = [&](const std::string& t) { statuses.push_back(t); };
    // Sets the clock to 10:m:s before delivering, so the record is handled at that time. The
    // charger amps equal the second, which lets the grid show which record came last.
    const auto record = [&](int m, int s) {
        platform.clockValue.SetTime(10, m, s);
        platform.serialLines[0]->Deliver(fakes::MxRecord({.chargerAmps = s}));
    };

    const Fault& fault = GetParam();
    record(0, 29); // a new address: its device comes with the next record
    record(0, 30); // the MX at "A" publishes in second 30
    stargate::StargateSession* session = main.Stargate();
    ASSERT_NE(session, nullptr);
    // The newest stream is the one this attempt opened. It is still connecting, so the fault
    // decides how the connection turns out.
    fakes::FakeTcpStream& stream = *platform.streams.back();
    ASSERT_TRUE(stream.connecting);
    EXPECT_EQ(stream.host, kHost);
    // The newest timer is handed over as the session's read timer; firing it by hand spares a real
    // wait of 60 s.
    fault.act(stream, *platform.timers.back());
    EXPECT_FALSE(session->active);
    EXPECT_FALSE(session->Connected());
    std::vector<std::string> expected{kAttempt};
    expected.insert(expected.end(), fault.statuses.begin(), fault.statuses.end());
    // The whole list is compared, so a missing, repeated or additional status text fails too.
    EXPECT_EQ(statuses, expected);
    if (!fault.memo.empty()) {
        // Looks for the text inside each line, since a memo line may hold more around it.
        bool found = false;
        for (const std::string& l : main.memo.lines)
            found = found || l.find(fault.memo) != std::string::npos;
        EXPECT_TRUE(found) << fault.memo;
    }
    // Runs through seconds 31, 38, 45, 52 and 59. None is second 30, so only the display of
    // records is exercised; after the record of second 38 the cell must read "38".
    for (int s = 31; s < 60; s += 7) {
        record(0, s);
        EXPECT_EQ(main.Device('A')->valueGrid.Cell(1, 2), text::TwoDigits(s));
    }
    EXPECT_TRUE(platform.messageSink.errors.empty());

    // The next minute's attempt, on a connection of its own, finds a
    // working controller.
    const std::size_t streams = platform.streams.size();
    // Second 30 of minute 1, the same moment that started the first attempt.
    record(1, 30);
    ASSERT_NE(main.Stargate(), nullptr);
    // Exactly one more stream: the retry opens a new connection and leaves the failed one alone.
    ASSERT_EQ(platform.streams.size(), streams + 1);
    fakes::FakeTcpStream& next = *platform.streams.back();
    next.AcceptConnection();
    // The prompts must come in this order, because each reply moves the dialogue one step on. The
    // four "##0" answer the four values sent.
    for (const char* reply :
         {"login: ", "password: ", "Accepted", "PassThru", "##0", "##0", "##0", "##0"})
        next.Receive(reply);
    EXPECT_FALSE(main.Stargate()->active);
    EXPECT_FALSE(next.IsConnected());
    EXPECT_NE(next.written.find("gate\r\n"), std::string::npos);
    EXPECT_NE(next.written.find("##%2616"), std::string::npos); // the last of the four values
    // A failed dialogue can end with this same text, so the bytes written above are what prove
    // that this one ran through.
    EXPECT_EQ(main.statusLine.text, "DisConnected");
    EXPECT_TRUE(platform.messageSink.errors.empty());
}

// kConnecting is expected just in the rows that accept the connection. Refusal and connect timeout
// fail before that and share one text.
INSTANTIATE_TEST_SUITE_P(
    Reliability, StargateFaults,
    ::testing::Values(Fault{"refuses",
                            [](fakes::FakeTcpStream& s, fakes::FakeTimer&) {
                                s.Fail(platform::TcpError::Refused);
                            },
                            {"unable to connect to " + kHost + "."},
                            ""},
                      Fault{"connect_times_out",
                            [](fakes::FakeTcpStream& s, fakes::FakeTimer&) {
                                s.Fail(platform::TcpError::Timeout);
                            },
                            {"unable to connect to " + kHost + "."},
                            ""},
                      Fault{"never_answers",
                            [](fakes::FakeTcpStream& s, fakes::FakeTimer& readTimer) {
                                s.AcceptConnection();
                                EXPECT_TRUE(readTimer.Fire());
                            },
                            {kConnecting, "StarGate did not answer within 60 s.", "DisConnected"},
                            ""},
                      Fault{"answers_garbage",
                            [](fakes::FakeTcpStream& s, fakes::FakeTimer& readTimer) {
                                s.AcceptConnection();
                                // The length is given because the text holds a zero byte; without
                                // it the string would end after seven of the nine bytes.
                                s.Receive(std::string("\x01\x7f\xff\xfb\x01zz\x00q", 9));
                                // Close to the prompt but not equal to it, so the dialogue must
                                // not move on and the read timer must still be there to fire.
                                s.Receive("login? no");
                                EXPECT_TRUE(readTimer.Fire());
                            },
                            {kConnecting, "StarGate did not answer within 60 s.", "DisConnected"},
                            "Invalid message:"},
                      Fault{"closes_mid_dialogue",
                            [](fakes::FakeTcpStream& s, fakes::FakeTimer&) {
                                s.AcceptConnection();
                                s.Receive("login: ");
                                // Closing after the first prompt ends the attempt at once, so no
                                // text about a missing answer is expected.
                                s.Fail(platform::TcpError::ClosedByPeer);
                            },
                            {kConnecting, "DisConnected"},
                            ""}),
    [](const ::testing::TestParamInfo<Fault>& param) { return std::string(param.param.name); });
