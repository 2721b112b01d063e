#include "history/LogFieldScanner.h"

#include "LogReplayFixture.h"
#include "acquisition/Sources.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace kestrano::tools {
namespace {

using testing::LogReplayFixture;

// What one reader made of a file: per record the time and fields, or the
// error text, in order.
std::vector<std::string> ThroughLogSource(const std::string& file) {
    std::vector<std::string> out;
    acquisition::DayLogReader src;
    src.fileName = file;
    src.Open();
    for (;;) {
        try {
            if (src.GetRecord().empty()) {
                if (src.endOfData)
                    break;
                continue;
            }
            src.SplitFields();
            std::string r = std::to_string(src.hour) + ":" + std::to_string(src.minute);
            for (std::size_t k = 1; k <= 12; ++k)
                r += "," + std::to_string(src.fields[k]);
            out.push_back(r);
        } catch (const std::exception& e) {
            out.push_back(std::string("error ") + e.what());
        }
        if (src.endOfData)
            break;
    }
    return out;
}

std::vector<std::string> ThroughScanner(const std::string& file) {
    std::vector<std::string> out;
    history::LogFieldScanner s;
    s.Open(file);
    for (;;) {
        try {
            if (!s.Next())
                break;
            std::string r = std::to_string(s.hour) + ":" + std::to_string(s.minute);
            for (std::size_t k = 1; k <= 12; ++k)
                r += "," + std::to_string(s.fields[k]);
            out.push_back(r);
        } catch (const std::exception& e) {
            out.push_back(std::string("error ") + e.what());
        }
    }
    return out;
}

class LogFieldScannerTest : public LogReplayFixture {};

// The scanner must read every line exactly as the log source and its field
// splitter do, odd lines included.
TEST_F(LogFieldScannerTest, ReadsLikeTheLogSource) {
    const std::string longTail(300, '7');
    const char* lines[] = {
        "0012.345 : 14:05,A,00,61,21,44,161,00,00,000,01,134,000,000,052",
        "0000.002 : **** Logging Enabled",
        "",
        "   \t ",
        "no separator at all",
        "0000.100 : ",
        "0000.101 :  14:05,A,1,2,3,4,5,6,7,8,9,10,11,12,000", // blank before the time
        "0.0 : 13:5,A,0,12,10,45,60,0,0,0,1,132,0,0 ",        // a month file line
        "0.0 : 7:5,A,-1,+2, 3,4,5,6,7,8,9,10,11,12,",
        "0.0 : 7:5,A,1,2,3,4,5,6,7,8,9,10,11,12",  // twelfth field runs to the end
        "0.0 : 7:5,A,1,2,3",                       // too few fields
        "0.0 : 7:5,A",                             // no fields
        "0.0 : 7:5",                               // no record
        "0.0 : 75,A,1,2,3,4,5,6,7,8,9,10,11,12,0", // no ":" in the time
        "0.0 : x:5,A,1,2,3,4,5,6,7,8,9,10,11,12,0",
        "0.0 : 7:5,A,1,2,3,4,5,6,7,8,9,10,11,1x,0",
        "0.0 : 7:5,A,1,2,3,4,5,6,7,8,9,10,11,99999999999,0",
        "a : b : 7:5,A,1,2,3,4,5,6,7,8,9,10,11,12,0",                   // first " : " counts
        "0.0 : 23:59,A,00,61,21,44,161,00,00,000,01,134,000,000,052\r", // CR CR LF
    };
    std::string text;
    for (const char* l : lines)
        text += std::string(l) + "\r\n";
    text += "0.0 : 1:2,A," + longTail + ",1,2,3,4,5,6,7,8,9,10,11,12\r\n";
    text += "0.0 : 1:2,A,1,2,3,4,5,6,7,8,9,10,11,12," + longTail + "\n"; // LF alone
    text += "0.0 : 3:4,A,1,2,3,4,5,6,7,8,9,10,11,12,000";                // no line end at all
    WriteText(LogPath("A20040301.log"), text);

    const auto expected = ThroughLogSource(LogPath("A20040301.log"));
    const auto actual = ThroughScanner(LogPath("A20040301.log"));
    EXPECT_EQ(actual, expected);
    // The comparison is only worth something if the lines give both kinds.
    EXPECT_GE(std::count_if(expected.begin(), expected.end(),
                            [](const std::string& s) { return s.rfind("error", 0) == 0; }),
              5);
    EXPECT_EQ(expected.front(), "14:5,0,61,21,44,161,0,0,0,1,134,0,0");
}

TEST_F(LogFieldScannerTest, MissingFileIsTheSourcesError) {
    history::LogFieldScanner s;
    EXPECT_THROW(
        {
            try {
                s.Open(LogPath("nothing.log"));
            } catch (const files::FileError& e) {
                EXPECT_STREQ(e.what(), "File not found");
                throw;
            }
        },
        files::FileError);
}

} // namespace
} // namespace kestrano::tools
