#include "sim/MateDay.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace kestrano::sim {
namespace {

// Bytes from the PC at times after the window opened at 1000 ms.
struct Case {
    const char* what;
    std::vector<std::pair<char, long long>> bytes;
    std::vector<std::pair<char, bool>> heard; // letter, taken
};

TEST(ListenWindowTest, TakesOneDoubledLetterInsideTheWindow) {
    const std::vector<Case> cases = {
        {"pair at once", {{'O', 1005}, {'O', 1006}}, {{'O', true}}},
        {"pair near the end", {{'F', 1240}, {'F', 1249}}, {{'F', true}}},
        {"second letter past the end", {{'F', 1240}, {'F', 1250}}, {{'F', false}}},
        {"pair outside", {{'S', 1600}, {'S', 1601}}, {{'S', false}}},
        {"pair before the window", {{'S', 990}, {'S', 995}}, {{'S', false}}},
        {"single letter", {{'U', 1005}}, {}},
        {"two letters differ", {{'U', 1005}, {'D', 1006}}, {}},
        {"broken by another byte", {{'Z', 1005}, {'\n', 1006}, {'Z', 1007}}, {}},
        {"not a command", {{'Q', 1005}, {'Q', 1006}}, {}},
        {"one command a window",
         {{'O', 1005}, {'O', 1006}, {'F', 1007}, {'F', 1008}},
         {{'O', true}, {'F', false}}},
        {"four of one letter: one command",
         {{'X', 1005}, {'X', 1006}, {'X', 1007}, {'X', 1008}},
         {{'X', true}, {'X', false}}},
    };
    for (const Case& c : cases) {
        ListenWindow ear(250);
        ear.Opened(1000);
        std::vector<std::pair<char, bool>> heard;
        for (const auto& [byte, ms] : c.bytes)
            if (const auto h = ear.Feed(byte, ms))
                heard.emplace_back(h->letter, h->taken);
        EXPECT_EQ(heard, c.heard) << c.what;
    }
}

TEST(ListenWindowTest, EachSecondOpensAFreshWindowAndZeroHearsNone) {
    ListenWindow ear(250);
    ear.Opened(1000);
    ASSERT_FALSE(ear.Feed('O', 1001));
    EXPECT_TRUE(ear.Feed('O', 1002)->taken);
    ear.Opened(2000);
    ASSERT_FALSE(ear.Feed('O', 2001));
    EXPECT_TRUE(ear.Feed('O', 2002)->taken);
    ListenWindow deaf(0);
    deaf.Opened(1000);
    ASSERT_FALSE(deaf.Feed('O', 1000));
    EXPECT_FALSE(deaf.Feed('O', 1000)->taken);
    ListenWindow unopened(250);
    ASSERT_FALSE(unopened.Feed('O', 5));
    EXPECT_EQ(unopened.Feed('O', 6)->afterMs, -1);
}

// The FX fields a command changes, from the records of the seconds after it.
TEST(MateDayCommandTest, RecordsShowTheCommands) {
    MateDay day(Devices{{'0'}, {}, {'A'}, {}, {}}, DaysFromCivil(2024, 6, 15), 12 * 3600);
    auto fx = [&day] {
        // Operating mode, AC mode and misc of the FX record.
        const std::string r = day.Records().at(0);
        return std::vector<std::string>{r.substr(22, 2), r.substr(29, 2), r.substr(36, 3)};
    };
    const auto before = fx();
    ASSERT_EQ(before[1], "02") << day.Records()[0]; // noon: the line is there and used
    EXPECT_EQ(before[2], "000");
    struct Step {
        char letter;
        std::vector<std::string> after;
    };
    const std::vector<Step> steps = {
        {'D', {"02", "01", "000"}}, // dropped: inverting
        {'S', {"01", "01", "000"}}, // searching, nothing from the line
        {'F', {"00", "01", "000"}}, {'Z', {"00", "01", "128"}},
        {'U', {"00", "02", "128"}}, // off, but the line is used again
        {'S', {"01", "02", "128"}}, // searching, whether the line is used or not
        {'X', {"01", "02", "000"}}, {'O', {before[0], "02", "000"}},
    };
    for (const Step& s : steps) {
        ASSERT_TRUE(day.Command(s.letter));
        day.Step();
        EXPECT_EQ(fx(), s.after) << s.letter << ": " << day.Records()[0];
    }
    EXPECT_FALSE(day.Command('Q'));
    MateDay noFx(Devices{{}, {}, {'A'}, {}, {}}, DaysFromCivil(2024, 6, 15), 0);
    EXPECT_FALSE(noFx.Command('O'));
}

} // namespace
} // namespace kestrano::sim
