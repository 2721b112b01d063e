#include "text/Printable.h"

#include <gtest/gtest.h>
#include <string>

using kestrano::text::Printable;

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
