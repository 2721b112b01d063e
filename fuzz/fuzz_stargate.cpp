// The StarGate dialogue fed whatever a server might send: telnet sequences,
// prompts in any order, garbage, errors and closes at any point, silence
// until the read time-out. The session must end in a consistent state and
// never show the password.

#include "Fakes.h"
#include "FuzzSupport.h"
#include "settings/Settings.h"
#include "stargate/StargateSession.h"
#include "text/Text.h"

#include <cstddef>
#include <cstdint>
#include <fuzzer/FuzzedDataProvider.h>
#include <memory>
#include <string>

using namespace kestrano;
using kestrano::fuzz::Check;

namespace {
// Searched for at the end in all the text the session has shown, so no ordinary message or status
// text may contain these four letters.
const std::string kPassword = "qzrt";
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    auto streamOwned = std::make_unique<fakes::FakeTcpStream>();
    auto timerOwned = std::make_unique<fakes::FakeTimer>();
    // References are taken before the owning pointers are moved into the session. After the move
    // the pointers are empty, and these are the only way left to drive the fakes; they hold good
    // until the session's block closes.
    fakes::FakeTcpStream& stream = *streamOwned;
    fakes::FakeTimer& timer = *timerOwned;
    auto deadlineOwned = std::make_unique<fakes::FakeTimer>();
    fakes::FakeTimer& deadline = *deadlineOwned;
    // Declared outside the session's block so that it outlives the session: both handlers append
    // to it by reference.
    std::string shown;
    // The session owns the stream and the timers; they die with it.
    {
        stargate::StargateSession session(std::move(streamOwned), std::move(timerOwned),
                                          std::move(deadlineOwned));
        session.host = "127.0.0.1";
        session.sgUser = "gate";
        session.sgPassword = kPassword;
        session.OnMessage = [&](stargate::StargateSession&, const std::string& t) { shown += t; };
        session.OnStatus = [&](stargate::StargateSession&, const std::string& t) { shown += t; };
        settings::RunTime rt;
        // Any int at all, negative and extreme values included, goes into the values to be
        // published.
        rt.smoothedPvVolts = in.ConsumeIntegral<int>();
        stargate::LoadPublishedValues(session, rt);
        session.OpenLink();
        stream.AcceptConnection();

        // One simulated event a step. Values 4..9 all reach the default case, so six of the ten
        // choices deliver received bytes and the rest are timers, errors, reopening and closing.
        for (int step = 0; step < 200 && in.remaining_bytes() > 0; ++step) {
            switch (in.ConsumeIntegralInRange(0, 9)) {
            case 0:
                if (in.ConsumeBool())
                    timer.Fire();
                else
                    deadline.Fire();
                break;
            case 1:
                stream.Fail(static_cast<platform::TcpError>(in.ConsumeIntegralInRange(0, 5)));
                break;
            case 2:
                // A link is reopened only once the session has gone inactive. Accepting is
                // optional here, so later steps can also hit a session that is active but not yet
                // connected.
                if (!session.active) {
                    stargate::LoadPublishedValues(session, rt);
                    session.OpenLink();
                    if (in.ConsumeBool())
                        stream.AcceptConnection();
                }
                break;
            case 3:
                session.CloseLink();
                break;
            default:
                stream.Receive(in.ConsumeRandomLengthString(512));
                break;
            }
            // Checked after every step, so a broken rule shows at the event that caused it.
            Check(session.Connected() == stream.IsConnected(), "session and stream agree");
            Check(session.varCount >= 0 && session.varCount <= 4, "entries within the table");
            Check(!session.Connected() || session.active, "a connected session is active");
            // Holds before the connection is accepted too: a session still waiting for its server
            // must already have the deadline running.
            Check(!session.active || deadline.Enabled(), "an active session has its deadline");
        }
        // The search runs over all messages and statuses joined together, so a password split
        // between two of them is found as well.
        Check(shown.find(kPassword) == std::string::npos, "password never shown");
    }
    return 0;
}
