#include "model/Components.h"

#include <gtest/gtest.h>

using namespace kestrano::model;

TEST(Series, KeepsPointsInTimeOrder) {
    Series s;
    s.AddXY(0.5, 1);
    s.AddXY(0.7, 2);
    s.AddXY(0.6, 3);
    s.AddXY(0.1, 4);
    s.AddXY(0.6, 5); // equal time goes after the one already there
    std::vector<double> xs, ys;
    for (auto p : s.Points()) {
        xs.push_back(p.x);
        ys.push_back(p.y);
    }
    EXPECT_EQ(xs, (std::vector<double>{0.1, 0.5, 0.6, 0.6, 0.7}));
    EXPECT_EQ(ys, (std::vector<double>{4, 1, 3, 5, 2}));
}

TEST(TextGrid, CellsAndBounds) {
    TextGrid g(3, 5);
    g.SetCell(2, 4, "x");
    EXPECT_EQ(g.Cell(2, 4), "x");
    g.Resize(4, 5);
    EXPECT_EQ(g.Cell(2, 4), "x");
    EXPECT_THROW(g.Cell(4, 0), std::out_of_range);
    EXPECT_THROW(g.SetCell(0, 5, "y"), std::out_of_range);
}

TEST(Printable, EscapesControlsAndCutsLongTexts) {
    struct Case {
        std::string in;
        std::size_t max;
        bool keepBreaks;
        std::string out;
    } cases[] = {
        {"plain text", 100, false, "plain text"},
        {"\x1b[2J\x07 bell", 100, false, "\\x1B[2J\\x07 bell"},
        {"a\r\nb\tc\x7f", 100, false, "a\\r\\nb\\tc\\x7F"},
        {"a\r\nb\x1b", 100, true, "a\r\nb\\x1B"},
        {std::string("nul\0end", 7), 100, false, "nul\\x00end"},
        {"0123456789", 4, false, "0123... (10 bytes)"},
        // An escape is never cut in half.
        {"abc\x1b", 5, false, "abc... (4 bytes)"},
        {"caf\xc3\xa9", 100, false, "caf\xc3\xa9"},
        // C1 controls: 0x9B alone starts a terminal command, 0x85 is a line
        // break; as bytes they are not UTF-8, as U+009B and U+0085 they are
        // controls all the same.
        {"?Z\x9b"
         "2J\x9b"
         "31mRED\x85next?",
         100, false, "?Z\\x9B2J\\x9B31mRED\\x85next?"},
        {"\xc2\x9b"
         "31m \xc2\x85 \xc2\x80",
         100, true, "\\u009B31m \\u0085 \\u0080"},
        // Not UTF-8: a stray continuation byte, a lead without its
        // continuation, overlong forms, a surrogate, beyond U+10FFFF.
        {"a\x80"
         "b\xc3",
         100, false, "a\\x80b\\xC3"},
        {"\xc0\xaf \xe0\x80\xaf", 100, false, "\\xC0\\xAF \\xE0\\x80\\xAF"},
        {"\xed\xa0\x80", 100, false, "\\xED\\xA0\\x80"},
        {"\xf4\x90\x80\x80", 100, false, "\\xF4\\x90\\x80\\x80"},
        // Valid characters of two, three and four bytes pass, the last
        // ones of the code space too; none is cut in half.
        {"\xc2\xa0\xe2\x82\xac\xf0\x9f\x94\x8b\xf4\x8f\xbf\xbf", 100, false,
         "\xc2\xa0\xe2\x82\xac\xf0\x9f\x94\x8b\xf4\x8f\xbf\xbf"},
        {"ab\xe2\x82\xac", 4, false, "ab... (5 bytes)"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Printable(c.in, c.max, c.keepBreaks), c.out) << c.in;
}

TEST(Memo, KeepsTheMostRecentLinesOnly) {
    Memo m;
    std::size_t heard = 0;
    m.onAppend = [&](const std::string&) { ++heard; };
    for (std::size_t i = 0; i < Memo::kMaxLines + 250; ++i)
        m.Append("line " + std::to_string(i));
    EXPECT_EQ(heard, Memo::kMaxLines + 250);
    ASSERT_EQ(m.lines.size(), Memo::kMaxLines);
    EXPECT_EQ(m.lines.front(), "line 250");
    EXPECT_EQ(m.lines.back(), "line " + std::to_string(Memo::kMaxLines + 249));
}

TEST(Memo, ALongOrBinaryLineIsShortenedAndEscaped) {
    Memo m;
    m.Append(std::string(1 << 20, '\x1b'));
    ASSERT_EQ(m.lines.size(), 1u);
    EXPECT_LE(m.lines[0].size(), Memo::kMaxLineChars + 32);
    EXPECT_EQ(m.lines[0].rfind("\\x1B\\x1B", 0), 0u);
    EXPECT_NE(m.lines[0].find("(1048576 bytes)"), std::string::npos);
}

TEST(StatusLine, OneShortLineWithoutControls) {
    StatusLine s;
    std::string heard;
    s.onSet = [&](const std::string& t) { heard = t; };
    s.Set("lost\r\n\x1b]0;title\x07" + std::string(5000, 'x'));
    EXPECT_EQ(heard, s.text);
    EXPECT_EQ(s.text.find_first_of("\r\n\x1b\x07"), std::string::npos);
    EXPECT_LE(s.text.size(), StatusLine::kMaxChars + 32);
    EXPECT_EQ(s.text.rfind("lost\\r\\n\\x1B]0;title\\x07xx", 0), 0u);
}
