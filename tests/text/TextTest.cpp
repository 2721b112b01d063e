#include "text/Text.h"

#include <array>
#include <clocale>
#include <gtest/gtest.h>
#include <limits>
#include <string>
#include <vector>

using namespace kestrano;
using namespace kestrano::text;

// One call of NextToken: text goes in, token is what it returns, and rest is what it leaves in the
// same string, without the delimiter. If the delimiter is empty or does not occur, the whole text
// is the token and nothing is left.
struct TokenCase {
    std::string text;
    std::string delim;
    std::string token;
    std::string rest;
};

class NextTokenTable : public ::testing::TestWithParam<TokenCase> {};

TEST_P(NextTokenTable, CutsHeadAndKeepsRest) {
    const auto& c = GetParam();
    // A copy, because NextToken shortens the string it is given.
    std::string text = c.text;
    EXPECT_EQ(NextToken(text, c.delim), c.token);
    EXPECT_EQ(text, c.rest);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NextTokenTable,
    ::testing::Values(TokenCase{"14:05,A,00", ",", "14:05", "A,00"},
                      TokenCase{"14:05", ":", "14", "05"}, TokenCase{",x", ",", "", "x"},
                      TokenCase{"x", ",", "x", ""}, TokenCase{"", ",", "", ""},
                      TokenCase{"abc", "", "abc", ""}, TokenCase{"1 : 2", " : ", "1", "2"},
                      TokenCase{"no stamp here", " : ", "no stamp here", ""},
                      // Only the first six characters of a delimiter count.
                      TokenCase{"ab123456cd", "1234567", "ab", "cd"},
                      TokenCase{"ab1234567cd", "1234567", "ab", "7cd"},
                      // Case-sensitive search.
                      TokenCase{"aXbxc", "x", "aXb", "c"}, TokenCase{"a,", ",", "a", ""}));

// Two neighbouring delimiters enclose an empty token, and an exhausted string gives empty tokens
// too. An empty result is therefore no sign of the end; a caller has to look at the remaining
// text.
TEST(NextToken, RepeatedCallsYieldEmptyTokens) {
    std::string t = "a,,b";
    EXPECT_EQ(NextToken(t, ","), "a");
    EXPECT_EQ(NextToken(t, ","), "");
    EXPECT_EQ(NextToken(t, ","), "b");
    EXPECT_EQ(t, "");
    EXPECT_EQ(NextToken(t, ","), "");
}

// Of the 300 characters after the comma 255 stay and 45 are lost, while the returned token has no
// such limit.
TEST(NextToken, RemainderCutTo255ButTokenNot) {
    std::string t = std::string(300, 'h') + "," + std::string(300, 'r');
    EXPECT_EQ(NextToken(t, ","), std::string(300, 'h'));
    EXPECT_EQ(t, std::string(255, 'r'));
    std::string u = std::string(400, 'z');
    EXPECT_EQ(NextToken(u, ","), std::string(400, 'z'));
}

TEST(Trim, DropsControlsAndBlanks) {
    EXPECT_EQ(Trim("\n A,1 \r"), "A,1");
    EXPECT_EQ(Trim("\x01\x1f "), "");
    EXPECT_EQ(Trim("a\tb"), "a\tb");
}

TEST(Calendar, DateStampAndClockText) {
    EXPECT_EQ(DateStamp({2005, 1, 1, 0, 0, 0, 0}), "20050101");
    EXPECT_EQ(DateStamp({2004, 3, 19, 0, 0, 0, 0}), "20040319");
    // Seconds are cut, not rounded: 59.999 seconds past 09:05 still reads 09:05.
    EXPECT_EQ(ClockText({2004, 3, 19, 9, 5, 59, 999}), "09:05");
    EXPECT_EQ(ClockText({2004, 3, 19, 23, 59, 59, 0}), "23:59");
    EXPECT_EQ(ClockText({2004, 3, 19, 0, 0, 0, 0}), "00:00");
}

TEST(Calendar, TimeOfDayAndItsBounds) {
    EXPECT_DOUBLE_EQ(TimeOfDay(12, 0, 0, 0), 0.5);
    // The result is a fraction of a day: 14:05:30 is 50730 of 86400 seconds, about 0.587.
    EXPECT_DOUBLE_EQ(TimeOfDay(14, 5, 30, 0), (14 * 3600 + 5 * 60 + 30) / 86400.0);
    EXPECT_DOUBLE_EQ(TimeOfDay(0, 0, 0, 0), 0.0);
    // Each row puts one field a single step outside its range, so 24:00 is refused as a time of
    // day.
    for (auto bad : {std::array{24, 0, 0, 0}, std::array{-1, 0, 0, 0}, std::array{0, 60, 0, 0},
                     std::array{0, 0, 60, 0}, std::array{0, 0, 0, 1000}}) {
        try {
            TimeOfDay(bad[0], bad[1], bad[2], bad[3]);
            ADD_FAILURE() << "no error for hour " << bad[0];
        } catch (const ConvertError& e) {
            EXPECT_STREQ(e.what(), "Invalid argument to time encode");
        }
    }
}

TEST(Numbers, TwoDigits) {
    EXPECT_EQ(TwoDigits(0), "00");
    EXPECT_EQ(TwoDigits(5), "05");
    EXPECT_EQ(TwoDigits(31), "31");
    EXPECT_EQ(TwoDigits(123), "23");
}

// A half goes to the even neighbour: 0.25 is 2.5 tenths and becomes 2, 0.75 is 7.5 tenths and
// becomes 8. Both are exact in binary, so they test the rule and not representation error.
TEST(Numbers, RoundingHalvesToEven) {
    EXPECT_DOUBLE_EQ(RoundTenth(12.34), 12.3);
    EXPECT_DOUBLE_EQ(RoundTenth(0.25), 0.2);
    EXPECT_DOUBLE_EQ(RoundTenth(0.75), 0.8);
    EXPECT_DOUBLE_EQ(RoundTenth(-1.26), -1.3);
    EXPECT_EQ(RoundToInt(2.5), 2);
    EXPECT_EQ(RoundToInt(3.5), 4);
    EXPECT_EQ(RoundToInt(-2.5), -2);
    EXPECT_EQ(RoundToInt(-3.5), -4);
    EXPECT_EQ(RoundToInt(817.4), 817);
    EXPECT_DOUBLE_EQ(RoundTen(12), 10);
    EXPECT_DOUBLE_EQ(RoundTen(15), 20);
    EXPECT_DOUBLE_EQ(RoundTen(25), 20);
    EXPECT_DOUBLE_EQ(RoundTen(-15), -20);
    EXPECT_DOUBLE_EQ(RoundTen(1440), 1440);
}

// Fifteen significant digits are kept, which hides binary noise: 0.1 + 0.2 gives 0.3. Sixteen
// digits before the point switch to exponent form, as does 0.000001, while 0.00001 is still
// written out.
TEST(Numbers, FloatText) {
    EXPECT_EQ(FloatText(12.3), "12.3");
    EXPECT_EQ(FloatText(0), "0");
    EXPECT_EQ(FloatText(-0.0), "0");
    EXPECT_EQ(FloatText(1234.5), "1234.5");
    EXPECT_EQ(FloatText(0.1 + 0.2), "0.3");
    EXPECT_EQ(FloatText(1.4000000000000001), "1.4");
    EXPECT_EQ(FloatText(RoundTenth(12.34)), "12.3");
    EXPECT_EQ(FloatText(-999), "-999");
    // Never a text the settings file could not read back.
    EXPECT_EQ(FloatText(std::numeric_limits<double>::quiet_NaN()), "0");
    EXPECT_EQ(FloatText(std::numeric_limits<double>::infinity()), "0");
    EXPECT_EQ(FloatText(-std::numeric_limits<double>::infinity()), "0");
    EXPECT_EQ(FloatText(0.005), "0.005");
    EXPECT_EQ(FloatText(0.00001), "0.00001");
    EXPECT_EQ(FloatText(0.000001), "1E-6");
    EXPECT_EQ(FloatText(0.0000015), "1.5E-6");
    EXPECT_EQ(FloatText(3600000.0), "3600000");
    EXPECT_EQ(FloatText(123456789012345.0), "123456789012345");
    EXPECT_EQ(FloatText(1234567890123456.0), "1.23456789012346E15");
    EXPECT_EQ(FloatText(1.0 / 3.0), "0.333333333333333");
}

TEST(Numbers, FloatTextIgnoresTheLocale) {
    const char* old = std::setlocale(LC_ALL, nullptr);
    // A later setlocale call may overwrite the string behind the pointer, so the name is copied
    // first.
    const std::string saved = old ? old : "C";
    if (!std::setlocale(LC_ALL, "de_DE.UTF-8") && !std::setlocale(LC_ALL, "fr_FR.UTF-8"))
        GTEST_SKIP() << "no locale with a decimal comma installed";
    // EXPECT, not ASSERT, so that a mismatch still reaches the line that restores the locale for
    // later tests. A failed setlocale changes nothing, so the skip needs no restoring.
    EXPECT_EQ(FloatText(16.1), "16.1");
    EXPECT_DOUBLE_EQ(StrToFloat("16.1"), 16.1);
    std::setlocale(LC_ALL, saved.c_str());
}

TEST(Conversions, Integers) {
    EXPECT_EQ(StrToInt("061"), 61);
    EXPECT_EQ(StrToInt("  -12"), -12);
    EXPECT_EQ(StrToInt("+7"), 7);
    EXPECT_EQ(StrToInt("2147483647"), 2147483647);
    // 2147483648 does not fit an int, so the lowest value is written as a difference.
    EXPECT_EQ(StrToInt("-2147483648"), -2147483647 - 1);
    for (const char* bad : {"12a", "", " ", "12 ", "1.5", "-", "0x3", "2147483648", "three"}) {
        try {
            StrToInt(bad);
            ADD_FAILURE() << "accepted '" << bad << "'";
        } catch (const ConvertError& e) {
            EXPECT_EQ(std::string(e.what()),
                      "'" + std::string(bad) + "' is not a valid integer value");
        }
    }
}

// An error quotes what it could not convert whole: a NUL and the other
// control bytes as escapes, since an exception's text ends at a NUL.
TEST(Conversions, ErrorsEscapeControlBytes) {
    const struct {
        std::string_view text;
        const char* quoted;
    } cases[] = {
        {std::string_view("'05\0\0\0", 6), "''05\\x00\\x00\\x00'"},
        {"12\r", "'12\\r'"},
        {"\x1B[2J7", "'\\x1B[2J7'"},
        {"4\x7F", "'4\\x7F'"},
    };
    for (const auto& c : cases) {
        for (const bool real : {false, true}) {
            try {
                real ? StrToFloat(c.text) : StrToInt(c.text);
                ADD_FAILURE() << "accepted " << c.quoted;
            } catch (const ConvertError& e) {
                EXPECT_EQ(std::string(e.what()),
                          c.quoted + std::string(real ? " is not a valid floating point value"
                                                      : " is not a valid integer value"));
            }
        }
    }
}

TEST(Conversions, Reals) {
    EXPECT_DOUBLE_EQ(StrToFloat("44"), 44.0);
    EXPECT_DOUBLE_EQ(StrToFloat(" 0.05 "), 0.05);
    EXPECT_DOUBLE_EQ(StrToFloat("-1.5e2"), -150.0);
    EXPECT_DOUBLE_EQ(StrToFloat("+.5"), 0.5);
    EXPECT_DOUBLE_EQ(StrToFloat("5."), 5.0);
    // Too small a number becomes zero, whereas 1e400 in the list below is an error.
    EXPECT_DOUBLE_EQ(StrToFloat("1E-400"), 0.0);
    for (const char* bad : {"", "abc", "1,5", "1e", "1e400", ".", "nan", "inf", "1.2.3", "0x10"}) {
        try {
            StrToFloat(bad);
            ADD_FAILURE() << "accepted '" << bad << "'";
        } catch (const ConvertError& e) {
            EXPECT_EQ(std::string(e.what()),
                      "'" + std::string(bad) + "' is not a valid floating point value");
        }
    }
}

// Readings of a fixed width: a number outside the range fails like a text
// that is no number, naming the range; the bounds themselves are readings.
TEST(Conversions, ReadingsOutsideTheirRangeFail) {
    EXPECT_DOUBLE_EQ(StrToFloatIn("99", 0, 99), 99.0);
    EXPECT_DOUBLE_EQ(StrToFloatIn("0.0", 0, 99), 0.0);
    EXPECT_EQ(StrToIntIn("999", 0, 999), 999);
    EXPECT_EQ(StrToIntIn("061", 0, 99), 61);
    struct Case {
        const char* text;
        bool integer;
        int hi;
        std::string message;
    };
    // Parsing comes before the range check: 1e200 is a valid double, so its message names 0..99,
    // while 1e400 and x already fail as numbers and their messages carry no range.
    const std::vector<Case> cases = {
        {"1e200", false, 99, "'1e200' is not a valid floating point value in 0..99"},
        {"-1e200", false, 999, "'-1e200' is not a valid floating point value in 0..999"},
        {"99.5", false, 99, "'99.5' is not a valid floating point value in 0..99"},
        {"-0.1", false, 99, "'-0.1' is not a valid floating point value in 0..99"},
        {"1e400", false, 99, "'1e400' is not a valid floating point value"},
        {"100", true, 99, "'100' is not a valid integer value in 0..99"},
        {"-1", true, 99, "'-1' is not a valid integer value in 0..99"},
        {"2147483647", true, 999, "'2147483647' is not a valid integer value in 0..999"},
        {"x", true, 99, "'x' is not a valid integer value"},
    };
    for (const Case& c : cases) {
        try {
            if (c.integer)
                StrToIntIn(c.text, 0, c.hi);
            else
                StrToFloatIn(c.text, 0, c.hi);
            ADD_FAILURE() << "accepted '" << c.text << "'";
        } catch (const ConvertError& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
    // Comparisons with NaN are false, so a check that merely looked for too low or too high would
    // let it pass.
    EXPECT_FALSE(InRange(std::numeric_limits<double>::quiet_NaN(), 0, 99));
}

TEST(Conversions, SameTextIgnoresCase) {
    EXPECT_TRUE(SameText("MXAUTO", "MXAuto"));
    EXPECT_TRUE(SameText("charts", "Charts"));
    EXPECT_FALSE(SameText("Chart", "Charts"));
}
