#include "main/LineLimiter.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace kestrano;
using namespace kestrano::main;

namespace {

std::vector<std::string> Texts(const std::vector<LineLimiter::Line>& lines) {
    std::vector<std::string> out;
    for (const auto& l : lines)
        out.push_back(std::to_string(l.channel) + " " + l.text);
    return out;
}

} // namespace

// One line of a kind a link and minute; the held-back ones are counted on
// the channel their kind went to, once the minute is over.
TEST(LineLimiter, OneOfAKindAMinutePerLinkThenTheCount) {
    LineLimiter l;
    using V = std::vector<std::string>;
    EXPECT_EQ(Texts(l.Offer("StarGate", "Invalid message", 1, "Invalid message: a", 7)),
              V{"1 Invalid message: a"});
    for (int i = 0; i < 1000; ++i)
        EXPECT_TRUE(l.Offer("StarGate", "Invalid message", 1, "Invalid message: b", 7).empty());
    EXPECT_TRUE(l.Holding());
    // Another kind, and the same kind from another link, are their own.
    EXPECT_EQ(Texts(l.Offer("StarGate", "DisConnected", 0, "DisConnected", 7)),
              V{"0 DisConnected"});
    EXPECT_EQ(Texts(l.Offer("MATE line", "Invalid message", 0, "x", 7)), V{"0 x"});
    EXPECT_TRUE(l.Offer("MATE line", "Invalid message", 0, "y", 7).empty());
    EXPECT_TRUE(l.Close(7).empty()); // the minute is not over
    EXPECT_EQ(Texts(l.Close(8)),
              (V{"1 1000 more lines from the StarGate like \"Invalid message\" held back",
                 "0 1 more line from the MATE line like \"Invalid message\" held back"}));
    EXPECT_FALSE(l.Holding());
    EXPECT_TRUE(l.Close(9).empty());
    // The new minute shows the kind again; a count comes before the line
    // that follows a held minute.
    EXPECT_EQ(Texts(l.Offer("StarGate", "Invalid message", 1, "c", 9)), V{"1 c"});
    EXPECT_TRUE(l.Offer("StarGate", "Invalid message", 1, "d", 9).empty());
    EXPECT_EQ(Texts(l.Offer("StarGate", "Invalid message", 1, "e", 10)),
              (V{"1 1 more line from the StarGate like \"Invalid message\" held back", "1 e"}));
}

// A flood of texts that differ costs a bounded number of kinds: beyond
// them the link's texts share one count.
TEST(LineLimiter, NewKindsBeyondTheBoundShareOneCount) {
    LineLimiter l;
    std::size_t shown = 0;
    for (int i = 0; i < 500; ++i)
        shown += l.Offer("StarGate", "kind " + std::to_string(i), 0, "t", 1).size();
    EXPECT_EQ(shown, LineLimiter::kMaxKinds);
    EXPECT_EQ(Texts(l.Close(2)),
              std::vector<std::string>{
                  "0 " + std::to_string(500 - LineLimiter::kMaxKinds) +
                  " more lines from the StarGate like \"(other messages)\" held back"});
}

TEST(LineLimiter, KindOfIsTheTextBeforeItsColon) {
    EXPECT_EQ(LineLimiter::KindOf("Invalid message:\r\n\x1b[2J"), "Invalid message");
    EXPECT_EQ(LineLimiter::KindOf("DisConnected"), "DisConnected");
    EXPECT_EQ(LineLimiter::KindOf(std::string(100, 'x')).size(), 60u);
}
