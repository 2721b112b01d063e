#include "stargate/TelnetCodec.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace kestrano::stargate {
namespace {

const std::string IAC = "\xFF";
const std::string DONT = "\xFE";
const std::string DO = "\xFD";
const std::string WONT = "\xFC";
const std::string WILL = "\xFB";
const std::string SB = "\xFA";
const std::string SE = "\xF0";
const std::string NOP = "\xF1";
const std::string TTYPE = "\x18";
const std::string ECHO_ = "\x01";
const std::string SGA = "\x03";
const std::string NAWS = "\x1F";
// Built by count because a literal holding just a zero byte would give an empty string.
const std::string IS = std::string(1, '\0');
const std::string SEND = "\x01";

class CodecTest : public ::testing::Test {
  protected:
    // Both lists stand before the codec, whose callbacks append to them, so they are built first
    // and destroyed last.
    std::string wire;
    std::vector<std::string> chunks;
    TelnetCodec codec{[this](const std::string& b) { wire += b; },
                      [this](const std::string& c) { chunks.push_back(c); }};
};

struct Negotiation {
    const char* name;
    std::string received;
    std::string answer;
};

class NegotiationTest : public CodecTest, public ::testing::WithParamInterface<Negotiation> {};

TEST_P(NegotiationTest, AnswersAndLeavesNoText) {
    codec.Receive(GetParam().received);
    EXPECT_EQ(wire, GetParam().answer);
    EXPECT_TRUE(chunks.empty());
}

// Terminal type is accepted only as a DO; the peer's own WILL for it is refused like the other
// options.
INSTANTIATE_TEST_SUITE_P(
    Options, NegotiationTest,
    ::testing::Values(Negotiation{"DoTtypeAccepted", IAC + DO + TTYPE, IAC + WILL + TTYPE},
                      Negotiation{"TtypeSendAnsweredDumb",
                                  IAC + DO + TTYPE + IAC + SB + TTYPE + SEND + IAC + SE,
                                  IAC + WILL + TTYPE + IAC + SB + TTYPE + IS + "dumb" + IAC + SE},
                      Negotiation{"DoEchoRefused", IAC + DO + ECHO_, IAC + WONT + ECHO_},
                      Negotiation{"WillEchoRefused", IAC + WILL + ECHO_, IAC + DONT + ECHO_},
                      Negotiation{"WillSgaRefused", IAC + WILL + SGA, IAC + DONT + SGA},
                      Negotiation{"DoNawsRefused", IAC + DO + NAWS, IAC + WONT + NAWS},
                      Negotiation{"WillTtypeRefused", IAC + WILL + TTYPE, IAC + DONT + TTYPE},
                      // Already off: a refusal needs no answer.
                      Negotiation{"DontIgnored", IAC + DONT + ECHO_, ""},
                      Negotiation{"NopIgnored", IAC + NOP, ""}),
    [](const auto& p) { return std::string(p.param.name); });

// The session looks for login at the start of a chunk, so text cut at each command, as "log" and
// "in: ", would miss the prompt.
TEST_F(CodecTest, TextOfOneBlockIsOneChunkWithCommandsRemoved) {
    codec.Receive("log" + IAC + NOP + "in" + IAC + DO + ECHO_ + ": ");
    ASSERT_EQ(chunks.size(), 1u);
    EXPECT_EQ(chunks[0], "login: ");
    EXPECT_EQ(wire, IAC + WONT + ECHO_);
}

TEST_F(CodecTest, BlocksGiveChunksInArrivalOrder) {
    codec.Receive("Accepted\r\n");
    // A block of commands alone gives no chunk, not an empty one.
    codec.Receive(IAC + DO + NAWS);
    codec.Receive("PassThru\r\n");
    EXPECT_EQ(chunks, (std::vector<std::string>{"Accepted\r\n", "PassThru\r\n"}));
}

TEST_F(CodecTest, SequenceSplitAcrossBlocksIsCarriedOver) {
    codec.Receive("a" + IAC);
    codec.Receive(DO);
    codec.Receive(TTYPE + "b");
    EXPECT_EQ(chunks, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(wire, IAC + WILL + TTYPE);
}

TEST_F(CodecTest, DoubledIacIsOneDataByte) {
    codec.Receive("x" + IAC + IAC + "y");
    EXPECT_EQ(chunks, (std::vector<std::string>{"x\xFFy"}));
}

TEST_F(CodecTest, SendPassesTextAndDoublesIac) {
    codec.Send("##%2613003401\r\r\n");
    codec.Send("p" + IAC + "w");
    EXPECT_EQ(wire, "##%2613003401\r\r\np" + IAC + IAC + "w");
}

// After Reset the DO byte is plain data. Without it, IAC DO t would count as an option request and
// swallow the t.
TEST_F(CodecTest, ResetForgetsAnUnfinishedSequence) {
    codec.Receive(IAC);
    codec.Reset();
    codec.Receive(DO + "text");
    EXPECT_EQ(chunks, (std::vector<std::string>{DO + "text"}));
    EXPECT_EQ(wire, "");
}

} // namespace
} // namespace kestrano::stargate
