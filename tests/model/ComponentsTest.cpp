/*
 * Checks the bounds and ordering that a point series, a text grid, a line memo and a status line
 * keep on their own data. Each test builds a fresh object and reads its state back directly. The
 * memo and the status line also report through a callback, which is set before the first call so
 * that it hears each one.
 */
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
    // After the resize the first index runs from 0 to 3 and the second from 0 to 4, so these two
    // calls each name the first index past an end.
    EXPECT_THROW(g.Cell(4, 0), std::out_of_range);
    EXPECT_THROW(g.SetCell(0, 5, "y"), std::out_of_range);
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
    // The 32 spare characters leave room for the note giving the original length, 1048576 bytes
    // here.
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
