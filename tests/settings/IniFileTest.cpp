/*
 * Pins down how IniFile reads, edits and saves a settings file. Reads fall back to the caller's
 * default when a key is missing or its text does not fit the type, and names match without regard
 * to case. Edits change the contents in memory, and Save writes them out with the untouched lines
 * kept in place. The tests therefore put exact bytes on disk, open an IniFile on them, edit, save
 * and compare the bytes again. The last group makes saving fail in several ways and checks that
 * the old file survives.
 */
#include "settings/IniFile.h"

#include "TempDir.h"

#include <csignal>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <sys/resource.h>

namespace kestrano::settings {
namespace {

using testing::ReadBytes;
using testing::TempDir;
using testing::WriteBytes;

// A directory iterator gives names in no fixed order, so they are sorted to make a listing before
// a save comparable with one after it. Names inside subfolders are not included.
std::vector<std::string> Listing(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Gives each test a settings path in its own temporary folder; the file does not exist until a
// test writes it.
class IniFileTest : public ::testing::Test {
  protected:
    // Replaces the whole file and returns its path, so the call can stand directly in an IniFile
    // constructor. Each case of a loop starts from fresh bytes this way.
    std::string Ini(const std::string& bytes) {
        WriteBytes(path_, bytes);
        return path_;
    }
    TempDir dir_;
    // Built from dir_, so it must be declared after it.
    std::string path_ = dir_ / "solvik.ini";
};

TEST_F(IniFileTest, MissingFileReadsDefaults) {
    const IniFile ini(path_);
    EXPECT_EQ(ini.ReadString("File", "FileName", "data.txt"), "data.txt");
    EXPECT_EQ(ini.ReadInteger("Mate", "Port", 1), 1);
    EXPECT_TRUE(ini.ReadBool("General", "File", true));
    EXPECT_DOUBLE_EQ(ini.ReadFloat("Charts", "smoothing", 0.005), 0.005);
    EXPECT_TRUE(ini.ReadSections().empty());
    EXPECT_FALSE(std::filesystem::exists(path_)); // reading never creates it
}

TEST_F(IniFileTest, SectionsAndKeysMatchWithoutCase) {
    // The key is upper case in the file and mixed case in the calls, and the stored values differ
    // from the defaults, so a failed match cannot pass unnoticed.
    const IniFile ini(Ini("[charts]\r\nMXAUTO=0\r\nsmoothing=0.25\r\n"));
    EXPECT_FALSE(ini.ReadBool("Charts", "MXAuto", true));
    EXPECT_DOUBLE_EQ(ini.ReadFloat("CHARTS", "Smoothing", 0.005), 0.25);
    EXPECT_TRUE(ini.SectionExists("Charts"));
    EXPECT_TRUE(ini.ValueExists("Charts", "mxauto"));
    EXPECT_FALSE(ini.ValueExists("Charts", "FXAuto"));
}

TEST_F(IniFileTest, IntegersDecimalOrHex) {
    // The default is 1 in each read, so an expected 1 marks a text that is not taken as a number.
    struct Case {
        const char* text;
        int expected;
    };
    // Decimal stops at the 32-bit signed limit: 2147483647 is read and 2147483648 gives the
    // default. Hex may fill all 32 bits and is taken as signed, so 0xFFFFFFFF reads as -1, while
    // 0x100000000 needs a 33rd bit and gives the default. Spaces around a number are ignored, but
    // "4 2" with a space inside is refused.
    const Case cases[] = {
        {"0x3", 3},
        {"0X1f", 31},
        {"three", 1},
        {"0x", 1},
        {"0x1G", 1},
        {"-5", -5},
        {"+7", 7},
        {"  42  ", 42},
        {"", 1},
        {"4 2", 1},
        {"2147483647", 2147483647},
        {"2147483648", 1},
        {"0xFFFFFFFF", -1},
        {"0x100000000", 1},
        {"1.0", 1},
        {"0", 0},
        {"007", 7},
    };
    for (const Case& c : cases) {
        const IniFile ini(Ini(std::string("[Mate]\r\nPort=") + c.text + "\r\n"));
        EXPECT_EQ(ini.ReadInteger("Mate", "Port", 1), c.expected) << '"' << c.text << '"';
    }
}

TEST_F(IniFileTest, BooleansReadAsIntegersWrittenAsOneOrZero) {
    struct Case {
        const char* text;
        bool def;
        bool expected;
    };
    // For the numeric texts the default is the opposite of the expected value, so only a real read
    // can pass. "yes", "true" and the empty text are no integers and return the default, whichever
    // it is.
    const Case cases[] = {
        {"2", false, true},    {"-1", false, true},  {"0", true, false}, {"0x0", true, false},
        {"yes", false, false}, {"true", true, true}, {"1", false, true}, {"", true, true},
    };
    for (const Case& c : cases) {
        IniFile ini(Ini(std::string("[Logging]\r\nEnabled=") + c.text + "\r\n"));
        const bool v = ini.ReadBool("Logging", "Enabled", c.def);
        EXPECT_EQ(v, c.expected) << '"' << c.text << '"';
        // Writing back normalises the text: "2" is read as true and saved as 1, and "yes" with
        // default false is saved as 0.
        ini.WriteBool("Logging", "Enabled", v);
        ini.Save();
        EXPECT_EQ(ReadBytes(path_),
                  std::string("[Logging]\r\nEnabled=") + (v ? "1" : "0") + "\r\n");
    }
}

TEST_F(IniFileTest, RealsReadByTheRealRuleWrittenShortest) {
    struct Case {
        const char* text;
        double expected;
    };
    // The default of 9.0 marks a refused text. A decimal comma is refused as a whole, so "1,5"
    // gives 9.0 and not 1.
    const Case cases[] = {
        {"0.05", 0.05}, {"1e-3", 0.001}, {" -2.5 ", -2.5}, {"1,5", 9.0},
        {"abc", 9.0},   {".", 9.0},      {"5", 5.0},       {"", 9.0},
    };
    for (const Case& c : cases) {
        const IniFile ini(Ini(std::string("[Charts]\r\nclipping=") + c.text + "\r\n"));
        EXPECT_DOUBLE_EQ(ini.ReadFloat("Charts", "clipping", 9.0), c.expected) << c.text;
    }
    // The file still holds the empty clipping line of the last case; the write replaces it, so the
    // key appears once in the result.
    IniFile ini(path_);
    // In doubles this sum is slightly more than 0.3. The saved text is 0.3, so digits at the very
    // end of the precision are not kept.
    ini.WriteFloat("Charts", "clipping", 0.1 + 0.2);
    ini.WriteFloat("Charts", "smoothing", 0.005);
    ini.Save();
    EXPECT_EQ(ReadBytes(path_), "[Charts]\r\nclipping=0.3\r\nsmoothing=0.005\r\n");
}

TEST_F(IniFileTest, KeysAndValuesTrimmedOnReading) {
    // Spaces and tabs go around the section name, the key and the value, also inside the brackets.
    // The space within "my data.txt" belongs to the value and stays.
    const IniFile ini(Ini("  [ File ]  \r\n\t FileName =  my data.txt \t\r\n"));
    EXPECT_EQ(ini.ReadString("File", "FileName", "x"), "my data.txt");
    EXPECT_EQ(ini.ReadSection("File"), std::vector<std::string>{"FileName"});
}

// A key with nothing after the equals sign counts as present for text, so the default is not used.
// For a number the same empty text cannot be converted and the default applies.
TEST_F(IniFileTest, EmptyValueIsTextButNoNumber) {
    const IniFile ini(Ini("[Stargate]\r\nhost=\r\nport=\r\n"));
    EXPECT_EQ(ini.ReadString("Stargate", "host", "192.168.1.20"), "");
    EXPECT_EQ(ini.ReadInteger("Stargate", "port", 23), 23);
}

TEST_F(IniFileTest, TextsReadBackToAtMost2047Characters) {
    std::string longText;
    // Cycling through the alphabet makes a shifted or wrongly cut text differ from the expected
    // one.
    for (int i = 0; i < 3000; ++i)
        longText += static_cast<char>('a' + i % 26);
    IniFile ini(path_);
    ini.WriteString("File", "FileName", longText);
    ini.Save();
    EXPECT_NE(ReadBytes(path_).find(longText), std::string::npos); // written whole
    const IniFile back(path_);
    // The limit works on reading alone: of the 3000 characters in the file, the first 2047 come
    // back.
    EXPECT_EQ(back.ReadString("File", "FileName", ""), longText.substr(0, 2047));
    // The longest text that must come back uncut, to catch a limit that is off by one.
    const std::string exact = longText.substr(0, 2047);
    const IniFile edge(Ini("[File]\r\nFileName=" + exact + "\r\n"));
    EXPECT_EQ(edge.ReadString("File", "FileName", ""), exact);
}

TEST_F(IniFileTest, SingleByteTextKeptAsIs) {
    // These bytes are not valid UTF-8, so any conversion on the way to the file or back would
    // change or reject them.
    const std::string latin1 = "Datei\xe4\xf6\xfc\xdf\xa0x.txt"; // ends in NBSP + x
    IniFile ini(path_);
    ini.WriteString("File", "FileName", latin1);
    ini.Save();
    EXPECT_EQ(ReadBytes(path_), "[File]\r\nFileName=" + latin1 + "\r\n");
    EXPECT_EQ(IniFile(path_).ReadString("File", "FileName", ""), latin1);
}

// LF alone (a Unix editor), CR alone (an old Mac editor) and a mix of all
// three end lines alike; every save writes CR LF. A CR-only file read as one
// line would lose every setting and get a second [General] appended.
TEST_F(IniFileTest, EveryLineEndReadAndWrittenWithCrLf) {
    struct Case {
        const char* what;
        std::string bytes;
    };
    // In the mixed text, the CR LF after Interval=20 is one line end and the CR following it makes
    // the blank line. Reading that CR LF as two ends would add a second blank line. The LF text
    // has no end after its last line, and the save supplies one.
    const std::vector<Case> cases = {
        {"LF", "; old file\n[Mate]\nPort=4\nInterval=20\n\n[File]\nFileName=x.txt"},
        {"CR", "; old file\r[Mate]\rPort=4\rInterval=20\r\r[File]\rFileName=x.txt\r"},
        {"mixed", "; old file\r\n[Mate]\rPort=4\nInterval=20\r\n\r[File]\nFileName=x.txt\r"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        IniFile ini(Ini(c.bytes));
        EXPECT_EQ(ini.ReadInteger("Mate", "Port", 1), 4);
        EXPECT_EQ(ini.ReadInteger("Mate", "Interval", 1), 20);
        EXPECT_EQ(ini.ReadString("File", "FileName", ""), "x.txt");
        // Adds a section, so the save has a change to write and the new lines can be seen to
        // follow the last old one.
        ini.WriteBool("General", "File", false);
        ini.Save();
        EXPECT_EQ(ReadBytes(path_),
                  "; old file\r\n[Mate]\r\nPort=4\r\nInterval=20\r\n\r\n[File]\r\n"
                  "FileName=x.txt\r\n[General]\r\nFile=0\r\n");
    }
}

// A repeated section or key is never read, yet its value is there to find
// and to replace where it stands.
TEST_F(IniFileTest, RepeatedSectionsAndKeysListedAndReplacedInPlace) {
    IniFile ini(Ini("[Stargate]\r\npassword=a\r\npassword=b\r\n[Mate]\r\nPort=2\r\n"
                    "[stargate]\r\nPASSWORD=c\r\n"));
    EXPECT_EQ(ini.ReadString("Stargate", "password", ""), "a");
    // Values are collected over both spellings of the section and in file order, which gives the
    // numbering that WriteNthValue uses.
    EXPECT_EQ(ini.ReadAllValues("STARGATE", "Password"), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_TRUE(ini.ReadAllValues("Mqtt", "password").empty());
    // Counting starts at 0 and runs on across sections: 0 is a, 1 is b and 2 is c in the second
    // section, which becomes z.
    ini.WriteNthValue("Stargate", "password", 2, "z");
    ini.WriteNthValue("Stargate", "password", 9, "nowhere"); // no such value: nothing
    ini.Save();
    EXPECT_EQ(ReadBytes(path_), "[Stargate]\r\npassword=a\r\npassword=b\r\n[Mate]\r\nPort=2\r\n"
                                "[stargate]\r\nPASSWORD=z\r\n");
}

TEST_F(IniFileTest, WritesKeepEveryOtherLineByteForByte) {
    Ini("; Kestrano settings\r\n"
        "\r\n"
        "[General]\r\n"
        "SingleLine = 0\r\n"
        "File=1\r\n"
        "; chosen by the installer\r\n"
        "\r\n"
        "[chartA]\r\n"
        "left=148\r\n"
        "  top = 0  \r\n"
        "\r\n"
        "[Empty]\r\n"
        "; nothing yet\r\n"
        "\r\n");
    IniFile ini(path_);
    // The line keeps the key's spelling from the file, not the caller's, but loses the spaces
    // around the equals sign: "SingleLine = 0" becomes "SingleLine=1".
    ini.WriteBool("GENERAL", "singleline", true); // replaced where it stands
    // Lands directly below File=1, ahead of the comment and the blank line that close the section.
    ini.WriteBool("General", "Stream", false);    // after the section's last key
    ini.WriteInteger("chartA", "width", 632);
    // With no key to follow, the new line goes below the section's comment and before the blank
    // line.
    ini.WriteString("Empty", "first", "1"); // a section without keys
    // The blank line above [frmMain] in the result is the file's own last line; none is added for
    // a new section.
    ini.WriteInteger("frmMain", "left", 0); // a new section at the end
    ini.WriteInteger("frmMain", "width", 224);
    ini.Save();
    // The line "  top = 0  " was never written to, so its spaces must survive the save.
    EXPECT_EQ(ReadBytes(path_), "; Kestrano settings\r\n"
                                "\r\n"
                                "[General]\r\n"
                                "SingleLine=1\r\n"
                                "File=1\r\n"
                                "Stream=0\r\n"
                                "; chosen by the installer\r\n"
                                "\r\n"
                                "[chartA]\r\n"
                                "left=148\r\n"
                                "  top = 0  \r\n"
                                "width=632\r\n"
                                "\r\n"
                                "[Empty]\r\n"
                                "; nothing yet\r\n"
                                "first=1\r\n"
                                "\r\n"
                                "[frmMain]\r\n"
                                "left=0\r\n"
                                "width=224\r\n");
}

TEST_F(IniFileTest, ListingsInFileOrder) {
    // The commented c=3 and the line without an equals sign must not be listed as keys. The second
    // [ZETA] is neither listed again nor searched, so its d stays out.
    IniFile ini(Ini("[Zeta]\r\nb=2\r\na=1\r\n; c=3\r\nnot a key\r\n[alpha]\r\nx=9\r\n"
                    "[Mid]\r\n[ZETA]\r\nd=4\r\n"));
    ini.WriteString("New", "k", "v");
    // Goes into the first section of that name, behind a=1. Nothing is saved here, so the listings
    // must come from memory.
    ini.WriteString("zeta", "c", "3");
    EXPECT_EQ(ini.ReadSections(), (std::vector<std::string>{"Zeta", "alpha", "Mid", "New"}));
    EXPECT_EQ(ini.ReadSection("ZETA"), (std::vector<std::string>{"b", "a", "c"}));
    EXPECT_EQ(ini.ReadSectionValues("zeta"), (std::vector<std::string>{"b=2", "a=1", "c=3"}));
    EXPECT_TRUE(ini.ReadSection("Mid").empty());
    EXPECT_TRUE(ini.ReadSection("none").empty());
}

TEST_F(IniFileTest, EraseSectionAndDeleteKey) {
    IniFile ini(Ini("[A]\r\nx=1\r\n[statsA]\r\nd1=5\r\nd2=6\r\n[B]\r\ny=2\r\nz=3\r\n"));
    // Takes the header and both keys away; the lines of [B] move up behind [A].
    ini.EraseSection("STATSA");
    ini.DeleteKey("b", "Y");
    // Erasing a section or key that does not exist changes nothing and raises no error.
    ini.EraseSection("missing");
    ini.DeleteKey("A", "missing");
    EXPECT_FALSE(ini.SectionExists("statsA"));
    EXPECT_FALSE(ini.ValueExists("B", "y"));
    EXPECT_EQ(ini.ReadInteger("B", "z", 0), 3); // the index still finds keys after the gap
    ini.WriteInteger("statsA", "d1", 7);        // comes back at the end
    ini.Save();
    EXPECT_EQ(ReadBytes(path_), "[A]\r\nx=1\r\n[B]\r\nz=3\r\n[statsA]\r\nd1=7\r\n");
}

TEST_F(IniFileTest, RepeatedSectionOrKeyUsesTheFirst) {
    IniFile ini(Ini("[A]\r\nk=1\r\nk=2\r\n[a]\r\nk=3\r\nj=4\r\n"));
    EXPECT_EQ(ini.ReadInteger("A", "k", 0), 1);
    // The key j stands only in the second section of that name, which lookups do not reach.
    EXPECT_FALSE(ini.ValueExists("A", "j"));
    // Only the first k of the first section changes; the later duplicates keep 2 and 3.
    ini.WriteInteger("A", "k", 9);
    ini.Save();
    EXPECT_EQ(ReadBytes(path_), "[A]\r\nk=9\r\nk=2\r\n[a]\r\nk=3\r\nj=4\r\n");
}

TEST_F(IniFileTest, LinesBeforeTheFirstSectionBelongToNone) {
    const IniFile ini(Ini("stray=1\r\n[A]\r\nk=2\r\n"));
    // An empty section name must not serve as a way to reach lines above the first header.
    EXPECT_FALSE(ini.ValueExists("", "stray"));
    EXPECT_EQ(ini.ReadSections(), std::vector<std::string>{"A"});
}

TEST_F(IniFileTest, SaveKeepsTheFileMode) {
    Ini("[A]\r\nk=1\r\n");
    // Mode 0640 differs from the 0644 that a new file gets under the usual umask, so a replacement
    // file that did not take over the old mode would be noticed.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_read |
                                            std::filesystem::perms::owner_write |
                                            std::filesystem::perms::group_read);
    IniFile ini(path_);
    ini.WriteInteger("A", "k", 2);
    ini.Save();
    EXPECT_EQ(std::filesystem::status(path_).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                  std::filesystem::perms::group_read);
}

TEST_F(IniFileTest, RelativePathNamedInFullInTheError) {
    const auto cwd = std::filesystem::current_path();
    // The working folder belongs to the whole process, so it is put back before the expectation
    // and later tests are not affected.
    std::filesystem::current_path(dir_.Path());
    IniFile ini("no-such-folder/solvik.ini");
    ini.WriteInteger("A", "k", 1);
    std::string message;
    // If Save does not throw, the message stays empty and the comparison below fails.
    try {
        ini.Save();
    } catch (const WriteError& e) {
        message = e.what();
    }
    std::filesystem::current_path(cwd);
    EXPECT_EQ(message, "Unable to write to " + dir_.String() + "/no-such-folder/solvik.ini");
}

// Ways a save can fail even for root, which chmod does not stop.
struct RefusedSave {
    // Also the test's name and the text that the test compares to decide whether to lower the
    // file-size limit, so renaming a row can switch that off.
    const char* name;
    // Prepares the folder; returns the settings file's path.
    std::function<std::string(const TempDir&)> setUp;
    // GoogleTest prints a parameter by this name; std::function has no readable form of its own.
    friend void PrintTo(const RefusedSave& r, std::ostream* os) { *os << r.name; }
};

class RefusedSaveTest : public ::testing::TestWithParam<RefusedSave> {};

TEST_P(RefusedSaveTest, ThrowsAndLeavesTheOldFileAsItWas) {
    TempDir dir;
    const std::string path = GetParam().setUp(dir);
    // Only the FileSizeLimit row has a regular file at the path; for the others there are no bytes
    // to compare.
    const std::string oldBytes =
        std::filesystem::is_regular_file(path) ? ReadBytes(path) : std::string();
    // Taken before the save, so a leftover temporary file would show up as an additional name.
    const auto before = Listing(dir.Path());

    IniFile ini(path);
    ini.WriteString("General", "File", "1");
    // Makes the new contents far larger than the 64 bytes allowed below, so that save cannot
    // complete.
    ini.WriteString("Charts", "clipping", std::string(4096, '9')); // more than a page
    std::string message;
    {
        // The file-size limit binds root too; its signal would end the run.
        const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit oldLimit{};
        ::getrlimit(RLIMIT_FSIZE, &oldLimit);
        // The limit holds for the whole process, so it is set only around the save and restored
        // before the expectations run.
        if (std::string(GetParam().name) == "FileSizeLimit") {
            rlimit small = oldLimit;
            // Only the soft limit is lowered. The hard limit stays, so the process may raise the
            // soft one again without special rights.
            small.rlim_cur = 64;
            ::setrlimit(RLIMIT_FSIZE, &small);
        }
        try {
            ini.Save();
        } catch (const WriteError& e) {
            message = e.what();
        }
        ::setrlimit(RLIMIT_FSIZE, &oldLimit);
        std::signal(SIGXFSZ, oldHandler);
    }
    // The path appears as it was given, and the same message covers each cause.
    EXPECT_EQ(message, "Unable to write to " + path);
    EXPECT_EQ(Listing(dir.Path()), before); // no temporary file left behind
    if (std::filesystem::is_regular_file(path)) {
        EXPECT_EQ(ReadBytes(path), oldBytes);
    }
}

// The first two rows fail because no file can be created at the path, the third because a folder
// already has the name, and the last while the data is written.
INSTANTIATE_TEST_SUITE_P(
    Settings, RefusedSaveTest,
    ::testing::Values(RefusedSave{"MissingFolder",
                                  [](const TempDir& d) { return d / "gone/solvik.ini"; }},
                      RefusedSave{"ParentIsAFile",
                                  [](const TempDir& d) {
                                      WriteBytes(d / "plain", "x");
                                      return d / "plain/solvik.ini";
                                  }},
                      RefusedSave{"PathIsAFolder",
                                  [](const TempDir& d) {
                                      std::filesystem::create_directory(d / "solvik.ini");
                                      // The file keeps the folder from being empty, so a save that
                                      // tried to remove what stands at the path could not delete
                                      // it.
                                      WriteBytes(d / "solvik.ini/inside", "kept");
                                      return d / "solvik.ini";
                                  }},
                      RefusedSave{"FileSizeLimit",
                                  [](const TempDir& d) {
                                      // These 30 bytes must come back unchanged, so a save that
                                      // cut or overwrote the old file before failing would be
                                      // caught.
                                      WriteBytes(d / "solvik.ini",
                                                 "[General]\r\nFile=0\r\n; keep me\r\n");
                                      return d / "solvik.ini";
                                  }}),
    [](const ::testing::TestParamInfo<RefusedSave>& p) { return p.param.name; });

// Opening a folder in place of the file must not throw; each read gives its default, as if nothing
// were there.
TEST_F(IniFileTest, FolderAsSettingsFileReadsAsMissing) {
    std::filesystem::create_directory(path_);
    const IniFile ini(path_);
    EXPECT_EQ(ini.ReadInteger("Mate", "Port", 1), 1);
    EXPECT_TRUE(ini.ReadSections().empty());
}

} // namespace
} // namespace kestrano::settings
