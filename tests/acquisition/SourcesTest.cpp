#include "acquisition/Sources.h"

#include "TempDir.h"
#include "text/Text.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace kestrano;
using namespace kestrano::acquisition;

namespace fs = std::filesystem;

TEST(Checksum, Table) {
    struct Case {
        std::string text;
        std::string sum;
    };
    // The first character counts as its code minus 48 and later digits by their value, so K,99 is
    // 75 - 48 + 9 + 9 = 45. Text made of blanks and line ends alone gives 000, yet a blank before
    // other text does count: 32 - 48 + 1 = -15.
    const std::vector<Case> cases = {
        {"", "000"},
        {"   ", "000"},
        {"\r\n", "000"},
        {"0,1", "001"},
        {"K,99", "045"}, // 27 + 9 + 9
        {"A,00,61,21,44,161,00,00,000,01,134,000,000,", "052"},
        // Only the first character counts by its code; later letters add 0.
        {"AB", "017"},
        {"A,9x9", "035"},
        // Below '0' the start is negative and the text keeps its sign.
        {"\x0a,1,1", "-36"},
        {" ,1", "-15"},
        // Large sums keep their last three characters.
        {"0" + std::string(137, '9'), "233"}, // 1233
        // A byte above 127 is counted by its unsigned code.
        {"\xff", "207"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RecordSource::Checksum(c.text), c.sum) << '"' << c.text << '"';
}

// The MATE's rule: (code - 48) summed over the address and every digit, the
// commas skipped, sent as three digits. Line noise that changes a digit or
// the address, or puts in a byte no record holds, fails it.
TEST(Checksum, HoldsOnlyForRecordsAsTheMateSendsThem) {
    struct Case {
        std::string line;
        bool holds;
    };
    const std::vector<Case> cases = {
        // The guide's examples: FX direct, MX direct and on port 3, FLEXnet DC port 3.
        {"0,00,00,00,119,000,00,00,000,01,254,008,000,031", true},
        {"A,00,08,06,034,031,00,05,000,02,262,000,000,059", true},
        {"D,00,07,05,034,031,04,05,000,02,262,000,000,064", true},
        {"c,0583,0596,0000,05,00000,266,099,001,08,35,141", true},
        // An FX on port 10 (':' counts 10) and the last DC port ('j' counts 58).
        {":,00,00,00,119,000,00,00,000,01,254,008,000,041", true},
        {"j,0000,0126,0000,02,00023,287,099,001,00,33,116", true},
        // Two digits damaged by noise (charger 08 -> 98, kWh 031 -> 931).
        {"A,00,98,06,034,931,00,05,000,02,262,000,000,059", false},
        // Damage that keeps the sum: the rule cannot see it, nor can the MATE's peers.
        {"A,00,17,06,034,031,00,05,000,02,262,000,000,059", true},
        // The address damaged: 'A' -> 'C' adds 2.
        {"C,00,08,06,034,031,00,05,000,02,262,000,000,059", false},
        // Bytes no record holds, even where they would keep the sum.
        {"A,00,08,06,034,031,00,05,000,02,262,000,00 ,059", false},
        {"A,00,08,06,034,031,00,05,000,02,262,000,000,0 59", false},
        {"A,00,08,06,034,031,00,05,000,02,262,000,000,05\x9b", false},
        // No checksum, a short one, one of four digits, or no fields at all.
        {"A,00,08,06,034,031,00,05,000,02,262,000,000,", false},
        {"A,00,08,06,034,031,00,05,000,02,262,000,000,59", false},
        {"A,00,08,06,034,031,00,05,000,02,262,000,000,0059", false},
        {"A,059", false},
        {"A", false},
        {"", false},
        {"A0,0,08,06,034,031,00,05,000,02,262,000,000,059", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ChecksumHolds(c.line), c.holds) << '"' << c.line << '"';
}

// A data file made with its checksums yields each record as it stands, for
// the dispatcher to verify; one made without them gets them worked out.
TEST(Sources, DataFileKeepsTheChecksumsItCarries) {
    DataFileSource src;
    src.OpenText("x : 14:05,A,00,61,21,44,161,00,00,000,01,134,000,000,052\r\n"
                 "y : 14:06,A,00,61,21,44,161,00,00,000,01,134,000,000,\r\n");
    src.keepsChecksum = true;
    EXPECT_TRUE(src.CarriesChecksum());
    EXPECT_EQ(src.GetRecord(), "\nA,00,61,21,44,161,00,00,000,01,134,000,000,052\r");
    EXPECT_EQ(src.GetRecord(), "\nA,00,61,21,44,161,00,00,000,01,134,000,000,\r");
    src.keepsChecksum = false;
    EXPECT_FALSE(src.CarriesChecksum());
    // The test record's checksum is its own work; the serial line's is the MATE's.
    EXPECT_FALSE(TestRecordSource().CarriesChecksum());
    EXPECT_TRUE(RecordSource().CarriesChecksum());
    EXPECT_TRUE(ChecksumHolds(TestRecordSource().NextLine("")));
}

TEST(Sources, CleanLineStripsFramingAndNoise) {
    EXPECT_EQ(RecordSource::CleanLine("\nA,00,1\r"), "A,00,1");
    EXPECT_EQ(RecordSource::CleanLine("\x01 1,2 \x7f"), "1,2 \x7f"); // DEL is above 32
    EXPECT_EQ(RecordSource::CleanLine(" \r\n"), "");
}

// The live source makes no records: it passes on what arrived, cleaned, and
// never runs out; its records happen now.
TEST(Sources, LiveSourcePassesOnWhatArrived) {
    RecordSource live;
    EXPECT_EQ(live.NextLine("\nA,00,1\r"), "A,00,1");
    EXPECT_EQ(live.NextLine(" \r\n"), "");
    EXPECT_FALSE(live.Exhausted());
    EXPECT_FALSE(live.TimeOfLine().has_value());
}

TEST(Sources, TestSourceGivesTheSameFramedRecordEveryTime) {
    TestRecordSource src;
    const std::string first = src.GetRecord();
    EXPECT_EQ(first, "\nA,00,61,21,44,161,00,00,000,01,134,000,000,052\r");
    EXPECT_EQ(src.GetRecord(), first);
    EXPECT_EQ(src.CleanLine(first), "A,00,61,21,44,161,00,00,000,01,134,000,000,052");
    // The argument has no influence here, unlike in the live source, which returns its argument
    // cleaned.
    EXPECT_EQ(src.NextLine("ignored"), "A,00,61,21,44,161,00,00,000,01,134,000,000,052");
    EXPECT_FALSE(src.Exhausted());
    EXPECT_FALSE(src.TimeOfLine().has_value());
}

class FileSources : public ::testing::Test {
  protected:
    std::string Write(const std::string& name, const std::string& bytes) {
        const fs::path p = dir_ / name;
        // The unnamed stream is closed at the end of this statement, so the bytes are on disk
        // before a source opens the file. Binary mode keeps CR LF and bare LF exactly as the test
        // wrote them.
        std::ofstream(p, std::ios::binary) << bytes;
        return p.string();
    }

    // All records until the end of data.
    static std::vector<std::string> Drain(DataFileSource& src) {
        std::vector<std::string> out;
        // The bound turns a source that does not reach its end into a failure instead of a hang.
        for (int guard = 0; guard < 1000; ++guard) {
            std::string r = src.GetRecord();
            if (r.empty()) {
                // The end shows only in the call that finds no more records; the call that returns
                // the last record still leaves endOfData false.
                EXPECT_TRUE(src.endOfData);
                return out;
            }
            EXPECT_FALSE(src.endOfData);
            out.push_back(r);
        }
        ADD_FAILURE() << "no end of data";
        return out;
    }

    kestrano::testing::TempDir tmp_;
    // Initialised from tmp_, so it must stay declared after it.
    const fs::path dir_ = tmp_.path();
};

constexpr const char* kWorkedLog =
    "0123.456 : 14:05,A,00,61,21,44,161,00,00,000,01,134,000,000,052";
constexpr const char* kWorkedResult = "\nA,00,61,21,44,161,00,00,000,01,134,000,000,052\r";

TEST_F(FileSources, WorkedLogLineAndItsFields) {
    DayLogReader src;
    src.fileName = Write("A20240101.log", std::string(kWorkedLog) + "\r\n");
    src.Open();
    // Values no record can give, so the 0 seconds checked below must have been written by
    // GetRecord; the log holds only hours and minutes.
    src.hour = src.minute = src.second = -1;
    EXPECT_EQ(src.GetRecord(), kWorkedResult);
    EXPECT_EQ(src.lineText, kWorkedResult);
    EXPECT_EQ(src.hour, 14);
    EXPECT_EQ(src.minute, 5);
    EXPECT_EQ(src.second, 0);
    EXPECT_FALSE(src.endOfData);
    EXPECT_FALSE(src.Exhausted());
    const auto logged = src.TimeOfLine();
    ASSERT_TRUE(logged.has_value());
    EXPECT_EQ(logged->hour, 14);
    EXPECT_EQ(logged->minute, 5);

    // A marker in the element after the last field, to show that SplitFields stops at 12.
    src.fields[13] = 77;
    src.SplitFields();
    // SplitFields drops the address and numbers the fields from 1, so "00" is fields[1] and 61 is
    // fields[2]. It consumes lineText as it goes, which leaves only the checksum and the CR.
    const std::array<int, 12> want = {0, 61, 21, 44, 161, 0, 0, 0, 1, 134, 0, 0};
    for (std::size_t i = 0; i < want.size(); ++i)
        EXPECT_EQ(src.fields[i + 1], want[i]) << "field " << i + 1;
    EXPECT_EQ(src.fields[13], 77); // never written
    EXPECT_EQ(src.lineText, "052\r");

    EXPECT_EQ(src.GetRecord(), "");
    EXPECT_TRUE(src.endOfData);
    EXPECT_TRUE(src.Exhausted());
    EXPECT_EQ(src.lineText, "");
    src.Close();
}

TEST_F(FileSources, DataFileAppendsChecksumLogDoesNot) {
    // The line ends in a comma with no checksum after it; the data-file reader supplies the 052.
    const std::string dataLine = "0123.456 : 14:05,A,00,61,21,44,161,00,00,000,01,134,000,000,";
    DataFileSource data;
    data.fileName = Write("data.txt", dataLine + "\r\n" + kWorkedLog + "\r\n");
    data.Open();
    EXPECT_EQ(data.GetRecord(), kWorkedResult);
    EXPECT_EQ(data.hour, 14);
    EXPECT_EQ(data.minute, 5);
    // The logged line already carries 052; the data-file reader sums again.
    EXPECT_EQ(data.GetRecord(),
              "\nA,00,61,21,44,161,00,00,000,01,134,000,000,052" +
                  RecordSource::Checksum("A,00,61,21,44,161,00,00,000,01,134,000,000,052") + "\r");
    // Summing again counts the digits of 052 as well: 52 + 0 + 5 + 2 gives 059 behind the old
    // checksum.
    EXPECT_EQ(data.GetRecord(), "");
    EXPECT_TRUE(data.endOfData);
}

TEST_F(FileSources, LinesWithoutRecordsYieldNothing) {
    DayLogReader src;
    // A single GetRecord call has to pass over all these lines: a marker, blank ones, one without
    // the separator, ones with nothing after it, and one whose text starts with an asterisk.
    src.fileName = Write("markers.log", "0000.001 : **** Logging Enabled\r\n"
                                        "\r\n"
                                        "   \t \r\n"
                                        "no separator here, 1,2,3\r\n"
                                        "0000.002 : \r\n"
                                        "0000.003 :\r\n"
                                        "0000.004 : *12:00,A,1\r\n");
    src.Open();
    EXPECT_FALSE(src.endOfData);
    EXPECT_EQ(src.GetRecord(), "");
    EXPECT_TRUE(src.endOfData);
    EXPECT_EQ(src.GetRecord(), ""); // stays at the end
    EXPECT_TRUE(src.endOfData);
}

TEST_F(FileSources, OnlyTheFirstSeparatorCountsAndTimesNeedNotBePadded) {
    DataFileSource src;
    // The second " : " in the first line belongs to the record and must survive in it.
    src.fileName = Write("data.txt", "x : 7:5,0,1 : 2,\n"
                                     "y :  08:09,0,\n");
    src.Open();
    EXPECT_EQ(src.GetRecord(), "\n0,1 : 2," + RecordSource::Checksum("0,1 : 2,") + "\r");
    EXPECT_EQ(src.hour, 7);
    EXPECT_EQ(src.minute, 5);
    // Leading blanks are allowed by the integer conversion.
    EXPECT_EQ(src.GetRecord(), "\n0,000\r");
    EXPECT_EQ(src.hour, 8);
    EXPECT_EQ(src.minute, 9);
}

TEST_F(FileSources, LineEndsLfCrLfAndNoneOnTheLastLine) {
    DayLogReader src;
    src.fileName = Write("ends.log", "a : 00:01,1,001\n"
                                     "b : 00:02,2,002\r\n"
                                     "\n"
                                     "c : 00:03,3,003");
    src.Open();
    // The bare LF line gives no record, and the last line counts although nothing ends it.
    EXPECT_EQ(Drain(src), (std::vector<std::string>{"\n1,001\r", "\n2,002\r", "\n3,003\r"}));
    EXPECT_EQ(src.minute, 3); // the last record's time stays
}

TEST_F(FileSources, BadTimeFailsOnceAndReadingGoesOn) {
    struct Case {
        std::string time;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"1405", "'' is not a valid integer value"},
        {"14:x5", "'x5' is not a valid integer value"},
        {"aa:05", "'aa' is not a valid integer value"},
        {"14:05:00", "'05:00' is not a valid integer value"},
        {"", "'' is not a valid integer value"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.time);
        DayLogReader src;
        src.fileName = Write("bad.log", "s : " + c.time + ",A,1,017\r\ns : 09:30,B,2,020\r\n");
        src.Open();
        try {
            src.GetRecord();
            ADD_FAILURE() << "no error";
        } catch (const text::ConvertError& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
        EXPECT_FALSE(src.endOfData);
        EXPECT_EQ(src.GetRecord(), "\nB,2,020\r");
        EXPECT_EQ(src.hour, 9);
        EXPECT_EQ(src.minute, 30);
        EXPECT_EQ(src.GetRecord(), "");
        EXPECT_TRUE(src.endOfData);
    }
}

TEST_F(FileSources, BadTimeOnTheLastLineLeavesEndOfDataForTheNextCall) {
    DataFileSource src;
    src.fileName = Write("data.txt", "s : 12:00,A,\ns : xx,A,");
    src.Open();
    EXPECT_NE(src.GetRecord(), "");
    EXPECT_THROW(src.GetRecord(), text::ConvertError);
    EXPECT_FALSE(src.endOfData);
    EXPECT_EQ(src.GetRecord(), "");
    EXPECT_TRUE(src.endOfData);
}

TEST_F(FileSources, SplitFieldsFailsOnANonInteger) {
    DayLogReader src;
    src.fileName =
        Write("mx.log", "s : 10:00,A,00,61,21,44.5,161,00,00,000,01,134,000,000,052\r\n");
    src.Open();
    ASSERT_NE(src.GetRecord(), "");
    try {
        src.SplitFields();
        ADD_FAILURE() << "no error";
    } catch (const text::ConvertError& e) {
        EXPECT_EQ(std::string(e.what()), "'44.5' is not a valid integer value");
    }
    // What came before the bad token is kept.
    EXPECT_EQ(src.fields[2], 61);
    EXPECT_EQ(src.fields[3], 21);
}

TEST_F(FileSources, OpenFailures) {
    DayLogReader missing;
    missing.fileName = (dir_ / "nothere.log").string();
    try {
        missing.Open();
        ADD_FAILURE() << "opened a missing file";
    } catch (const files::FileError& e) {
        EXPECT_EQ(std::string(e.what()), "File not found");
    }
    EXPECT_FALSE(missing.IsOpen());
    EXPECT_THROW(missing.GetRecord(), files::FileError);
    missing.Close(); // closing an unopened source does nothing

    // A folder opens on this platform but cannot be read as a file.
    DataFileSource folder;
    folder.fileName = dir_.string();
    try {
        folder.Open();
        ADD_FAILURE() << "opened a folder";
    } catch (const files::FileError& e) {
        EXPECT_NE(std::string(e.what()), "File not found");
    }
    EXPECT_FALSE(folder.IsOpen());
}

TEST_F(FileSources, ReopenStartsOverAndCloseReleases) {
    DayLogReader src;
    src.fileName = Write("one.log", "s : 01:02,A,1,018\r\n");
    src.Open();
    // Draining leaves endOfData set; the second Open must clear it and start again from the first
    // line.
    EXPECT_EQ(Drain(src).size(), 1u);
    src.Close();
    EXPECT_FALSE(src.IsOpen());
    src.Close();
    src.Open();
    EXPECT_FALSE(src.endOfData);
    EXPECT_EQ(src.GetRecord(), "\nA,1,018\r");
}

TEST_F(FileSources, BytesAreTakenAsSingleByteText) {
    DayLogReader src;
    // These bytes are not valid UTF-8. They must neither stop the reader nor be converted on the
    // way through.
    src.fileName = Write("bytes.log", std::string("\xe9t\xe9 : 01:02,A,\xb0") + "\r\n");
    src.Open();
    EXPECT_EQ(src.GetRecord(), std::string("\nA,\xb0\r"));
}
