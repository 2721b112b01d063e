/*
 * Checks the copying of a device's statistics and logs to another device code, through the dialog
 * and through the copy command. Tests write settings sections and log files, choose codes, factor
 * and move option, run the copy and read the settings file and logs folder back. The factor
 * divides the amps and multiplies the volts of a log line, and it divides ccImax in the sections.
 * Refused input has to leave settings and logs untouched, and a move may remove a source log only
 * once its copy is complete.
 */
#include "tools/CopyDataModel.h"

#include "LogReplayFixture.h"
#include "history/History.h"
#include "settings/IniFile.h"
#include "text/Text.h"

#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

namespace kestrano::tools {
namespace {

using testing::LogReplayFixture;

// The logged example line; its field 4 is 61 and its field 12 is 134.
const std::string kMxLine = "0012.345 : 14:05,A,00,61,21,44,161,00,00,000,01,134,000,000,052";

class CopyDataModelTest : public LogReplayFixture {
  protected:
    // Gives -1, the value for no selection, when the list lacks the code. A mistyped code in a
    // test therefore shows up as the dialog's message about a missing selection.
    static int Index(const model::ComboBox& b, const std::string& code) {
        const auto it = std::find(b.items.begin(), b.items.end(), code);
        return it == b.items.end() ? -1 : static_cast<int>(it - b.items.begin());
    }
    // Sets all four inputs, so nothing remains from an earlier selection. An empty code stands for
    // no selection, and the defaults give a plain copy that keeps the source.
    void Select(CopyDataModel& dlg, const std::string& from, const std::string& to,
                const std::string& factor = "1", bool move = false) {
        dlg.fromDeviceBox.itemIndex = from.empty() ? -1 : Index(dlg.fromDeviceBox, from);
        dlg.toDeviceBox.itemIndex = to.empty() ? -1 : Index(dlg.toDeviceBox, to);
        dlg.edAdjFactor.text = factor;
        dlg.chkBoxDelData.checked = move;
    }
    std::vector<std::string> LogNames() const {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(rt.appDir + "logs"))
            names.push_back(e.path().filename().string());
        // A directory_iterator has no specified order. Once sorted, a month file comes before the
        // day files of its month, because '.' sorts before the digits: B200403.log, then
        // B20040305.log.
        std::sort(names.begin(), names.end());
        return names;
    }
    // Statistics of code A as its monitor leaves them, plus a target key of B
    // that A lacks.
    void WriteSections() {
        settings::IniFile ini(rt.SettingsPath());
        ini.WriteString("MXA-today", "pvKwh", "4.4");
        ini.WriteString("MXA-today", "ccImax", "61");
        ini.WriteString("MXA-Days", "today", "4.4,1.3,160,21,61");
        ini.WriteString("MXA-Days", "05", "3.2,1,150,20,55");
        ini.WriteString("MXA-thisMonth", "ccImax", "134");
        ini.WriteString("MXA-thisMonth", "pvKwh", "30.5");
        ini.WriteString("MXB-Days", "17", "1,1,1,1,1");
        ini.Save();
    }
};

TEST_F(CopyDataModelTest, DialogSetUp) {
    CopyDataModel dlg(rt, messages);
    EXPECT_EQ(dlg.form.name, "dlgCopyData");
    EXPECT_EQ(dlg.form.caption, "Copy Device Data");
    const std::vector<std::string> codes = {"A", "B", "C", "D", "E", "F", "G", "H", "I", "J",
                                            "0", "1", "2", "3", "4", "5", "6", "7", "8", "9"};
    EXPECT_EQ(dlg.fromDeviceBox.items, codes);
    EXPECT_EQ(dlg.toDeviceBox.items, codes);
    EXPECT_EQ(dlg.edAdjFactor.text, "1");
    EXPECT_FALSE(dlg.chkBoxDelData.checked);
    EXPECT_FALSE(dlg.btnDone.enabled);
    EXPECT_TRUE(dlg.btnCancel.enabled);
    EXPECT_TRUE(dlg.btnCancel.isCancel);
}

struct LineCase {
    const char* name;
    std::string from, to, factor;
    std::string line, want;
};

class CopyLineTest : public CopyDataModelTest, public ::testing::WithParamInterface<LineCase> {};

TEST_P(CopyLineTest, RewritesAddressAmpsAndVolts) {
    const LineCase& c = GetParam();
    const std::string name = c.from + "20040305.log";
    // The marker and the blank line come first, so a target of exactly one line shows that they
    // were dropped and that the record after them was still reached.
    WriteText(LogPath(name), "0000.002 : **** Logging Enabled\r\n\r\n" + c.line + "\r\n");
    CopyDataModel dlg(rt, messages);
    Select(dlg, c.from, c.to, c.factor);
    dlg.btnCopyClick();
    EXPECT_TRUE(messages.messages.empty());
    // Marker and blank lines are not copied.
    EXPECT_EQ(FileLines(LogPath(c.to + "20040305.log")), std::vector<std::string>{c.want});
}

// Dividing the amps and multiplying the volts keeps their product roughly the same: 61 x 134 =
// 8174 against 30 x 268 = 8040. Halves go to the even neighbour for the volts too, 135 x 0.5 =
// 67.5 becoming 68. The last line ends at field 12 and is thus the shortest that still holds the
// volts.
INSTANTIATE_TEST_SUITE_P(
    Lines, CopyLineTest,
    ::testing::Values(
        // 61 / 2 = 30.5 goes to the even 30; 134 * 2 = 268.
        LineCase{"FactorTwo", "A", "B", "2", kMxLine,
                 "0012.345 : 14:05,B,00,30,21,44,161,00,00,000,01,268,000,000,052"},
        // Factor 1 is a plain copy but for the leading zeros of the two fields.
        LineCase{"FactorOneDropsLeadingZeros", "A", "B", "1",
                 "0012.345 : 14:05,A,00,02,21,44,161,00,00,000,01,0134,000,000,052",
                 "0012.345 : 14:05,B,00,2,21,44,161,00,00,000,01,134,000,000,052"},
        // Digits of the time and elsewhere stay; only the address changes.
        LineCase{"FxCodeOnlyTheAddress", "3", "4", "1",
                 "0123.456 : 13:33,3,03,3,00,120,120,00,02,000,2,543,000,000,003",
                 "0123.456 : 13:33,4,03,3,00,120,120,00,02,000,2,543,000,000,003"},
        // A factor below 1 raises the amps and lowers the volts.
        LineCase{"FactorHalf", "B", "C", "0.5", "0.0 : 9:5,B,00,7,21,44,161,00,00,000,01,135",
                 "0.0 : 9:5,C,00,14,21,44,161,00,00,000,01,68"}),
    [](const ::testing::TestParamInfo<LineCase>& i) { return std::string(i.param.name); });

// doneEnabled is the state of the Done button after the refused click: a zero factor or a missing
// code enables it, while the same code twice or a negative factor leaves it disabled.
struct CheckCase {
    const char* name;
    std::string factor, from, to;
    std::string message;
    bool doneEnabled;
};

class CopyCheckTest : public CopyDataModelTest, public ::testing::WithParamInterface<CheckCase> {};

TEST_P(CopyCheckTest, MessageAndNothingCopied) {
    const CheckCase& c = GetParam();
    WriteSections();
    WriteText(LogPath("A20040305.log"), kMxLine + "\r\n");
    const std::string iniBefore = FileText(rt.SettingsPath());
    CopyDataModel dlg(rt, messages);
    // Activation disables Done, so its state afterwards is the work of the click alone. The move
    // option is on below, so a refusal that did not stop the copy would show as lost sections or a
    // missing source log.
    dlg.FormActivate();
    Select(dlg, c.from, c.to, c.factor, true);
    dlg.btnCopyClick();
    EXPECT_EQ(messages.messages, std::vector<std::string>{c.message});
    EXPECT_EQ(dlg.btnDone.enabled, c.doneEnabled);
    EXPECT_EQ(FileText(rt.SettingsPath()), iniBefore);
    EXPECT_EQ(LogNames(), std::vector<std::string>{"A20040305.log"});
}

// The checks run in this order: each case also fails the checks after it.
INSTANTIATE_TEST_SUITE_P(
    Checks, CopyCheckTest,
    ::testing::Values(
        CheckCase{"ZeroFactorFirst", "0", "", "", "Adjustment Factor may NOT be zero.", true},
        CheckCase{"ZeroFactorWithCodes", "0.0", "A", "A", "Adjustment Factor may NOT be zero.",
                  true},
        CheckCase{"NoFromCode", "1", "", "", "You must select a \"From\" device code.", true},
        CheckCase{"NoToCode", "1", "A", "", "You must select a \"To\" device code.", true},
        CheckCase{"SameCodeFactorOne", "1", "A", "A",
                  "Nothing changes, You cant do this at this time.", false},
        CheckCase{"SameCodeRescale", "3", "A", "A", history::kSameCodeRescaleMessage, false},
        CheckCase{"NegativeFactor", "-1", "A", "B", history::kFactorAboveZeroMessage, false}),
    [](const ::testing::TestParamInfo<CheckCase>& i) { return std::string(i.param.name); });

TEST_F(CopyDataModelTest, FactorThatIsNoNumberFailsBeforeAnyCheck) {
    CopyDataModel dlg(rt, messages);
    // Neither code is selected, so a click that checked the codes first would put up a message.
    // The factor text is converted before that, and the exception leaves the click with nothing
    // done.
    Select(dlg, "", "", "two");
    try {
        dlg.btnCopyClick();
        FAIL() << "no error";
    } catch (const text::ConvertError& e) {
        EXPECT_STREQ(e.what(), "'two' is not a valid floating point value");
    }
    EXPECT_TRUE(messages.messages.empty());
    EXPECT_FALSE(dlg.btnDone.enabled);
}

TEST_F(CopyDataModelTest, SectionsCopiedWithOnlyCcImaxScaled) {
    WriteSections();
    CopyDataModel dlg(rt, messages);
    Select(dlg, "A", "B", "2");
    dlg.btnCopyClick();
    EXPECT_TRUE(dlg.btnDone.enabled);
    const settings::IniFile ini(rt.SettingsPath());
    // ccImax is divided like the amps in the logs: 61 / 2 = 30.5 goes to 30 and the month's 134 /
    // 2 gives 67. pvKwh is energy and stays.
    EXPECT_EQ(ini.ReadString("MXB-today", "ccImax", ""), "30");
    EXPECT_EQ(ini.ReadString("MXB-today", "pvKwh", ""), "4.4");
    EXPECT_EQ(ini.ReadString("MXB-thisMonth", "ccImax", ""), "67");
    // Day lists are copied as they stand, their charger maxima included.
    EXPECT_EQ(ini.ReadString("MXB-Days", "today", ""), "4.4,1.3,160,21,61");
    EXPECT_EQ(ini.ReadString("MXB-Days", "05", ""), "3.2,1,150,20,55");
    // Day 17 exists under B alone and survives, so the copy merges entries into an existing
    // section and does not clear it first.
    EXPECT_EQ(ini.ReadString("MXB-Days", "17", ""), "1,1,1,1,1");
    // Without the delete option the source stays.
    EXPECT_EQ(ini.ReadString("MXA-today", "ccImax", ""), "61");
}

// An FX's grid entries go with its lists, as they stand (kWh are not
// scaled), and the move takes them from the source too.
TEST_F(CopyDataModelTest, AnFxsGridEntriesGoWithItsLists) {
    {
        settings::IniFile ini(rt.SettingsPath());
        // The section prefix is MX plus the code for an FX as well. The copy runs with factor 2,
        // so the unchanged grid entry shows that the factor does not reach it.
        ini.WriteString("MX3-Days", "05", "1.3,3.4,0,20,12,8");
        ini.WriteString("MX3-GridDays", "05", "20040305,3.6,0.2");
        ini.Save();
    }
    CopyDataModel dlg(rt, messages);
    Select(dlg, "3", "4", "2", true);
    dlg.btnCopyClick();
    const settings::IniFile ini(rt.SettingsPath());
    EXPECT_EQ(ini.ReadString("MX4-GridDays", "05", ""), "20040305,3.6,0.2");
    EXPECT_FALSE(ini.SectionExists("MX3-GridDays"));
}

TEST_F(CopyDataModelTest, MoveLeavesNoTraceOfTheSource) {
    WriteSections();
    WriteLog("A20040305.log", {{"14:05", testing::MxRecord('A', 20, 21, 44, 161, 134)}});
    WriteLog("A20040306.log", {{"00:00", testing::MxRecord('A', 0, 0, 20, 0, 128)}});
    // The month file has to move along with the two day logs. B20040305.log below stands in the
    // way with old content, and C's log shows that a code outside the copy is left alone.
    WriteText(LogPath("A200403.log"), "0.0 : 14:5,A,00,12,21,44,161,00,00,000,01,134\r\n");
    WriteText(LogPath("B20040305.log"), "stale\r\n");
    WriteText(LogPath("C20040305.log"), kMxLine + "\r\n");
    CopyDataModel dlg(rt, messages);
    Select(dlg, "A", "B", "1", true);
    dlg.btnCopyClick();
    EXPECT_TRUE(messages.messages.empty());

    const settings::IniFile ini(rt.SettingsPath());
    for (const char* s : {"MXA-Days", "MXA-today", "MXA-thisMonth"})
        EXPECT_FALSE(ini.SectionExists(s)) << s;
    for (const char* s : {"MXB-Days", "MXB-today", "MXB-thisMonth"})
        EXPECT_TRUE(ini.SectionExists(s)) << s;
    EXPECT_EQ(LogNames(), (std::vector<std::string>{"B200403.log", "B20040305.log", "B20040306.log",
                                                    "C20040305.log"}));
    EXPECT_EQ(dlg.filesCopied,
              (std::vector<std::string>{"B200403.log", "B20040305.log", "B20040306.log"}));
    // The existing target was replaced; every line carries the new address.
    for (const char* name : {"B200403.log", "B20040305.log", "B20040306.log"}) {
        const std::vector<std::string> lines = FileLines(LogPath(name));
        ASSERT_EQ(lines.size(), 1u) << name;
        std::string rest = lines[0];
        // NextToken cuts what it returns off the front of rest, which is why it works on a copy of
        // the line. The first call takes the time away and the second returns the address.
        text::NextToken(rest, ",");
        EXPECT_EQ(text::NextToken(rest, ","), "B") << name;
    }
    EXPECT_EQ(FileLines(LogPath("B200403.log"))[0],
              "0.0 : 14:5,B,00,12,21,44,161,00,00,000,01,134");
}

// A rescale onto the code it comes from would rewrite the only copy of the
// logs: amps rounded (61 / 2 is 30, and 30 * 2 is not 61 again), marker
// lines gone. It is refused, the move option too, and every file keeps its
// bytes, so the day can still be recovered or copied elsewhere.
TEST_F(CopyDataModelTest, RescalingOntoTheSameCodeIsRefused) {
    WriteSections();
    const std::string day =
        "0000.002 : **** Logging Enabled\r\n\r\n" + kMxLine + "\r\n" + kMxLine + "\r\n";
    const std::string month = "0.0 : 14:5,A,00,12,21,44,161,00,00,000,01,134\r\n";
    WriteText(LogPath("A20040305.log"), day);
    WriteText(LogPath("A200403.log"), month);
    const std::string iniBefore = FileText(rt.SettingsPath());
    // Each round has a fresh dialog, but messages belongs to the fixture and has to be cleared, or
    // the second round would find two entries. The move option is on, so even a refused move must
    // not remove the source.
    for (const char* factor : {"2", "3", "0.5"}) {
        messages.messages.clear();
        CopyDataModel dlg(rt, messages);
        dlg.FormActivate();
        Select(dlg, "A", "A", factor, true);
        dlg.btnCopyClick();
        EXPECT_EQ(messages.messages, std::vector<std::string>{history::kSameCodeRescaleMessage})
            << factor;
        EXPECT_FALSE(dlg.btnDone.enabled) << factor;
        EXPECT_EQ(FileText(LogPath("A20040305.log")), day) << factor;
        EXPECT_EQ(FileText(LogPath("A200403.log")), month) << factor;
        EXPECT_EQ(FileText(rt.SettingsPath()), iniBefore) << factor;
        EXPECT_EQ(LogNames(), (std::vector<std::string>{"A200403.log", "A20040305.log"}));
    }
    // The way that works: to another code, where the originals stay.
    CopyDataModel dlg(rt, messages);
    // 61 / 3 = 20.33 becomes 20 and 134 x 3 becomes 402. With no move option the A log keeps its
    // bytes, marker and blank lines included.
    Select(dlg, "A", "E", "3");
    messages.messages.clear();
    dlg.btnCopyClick();
    EXPECT_TRUE(messages.messages.empty());
    EXPECT_EQ(FileLines(LogPath("E20040305.log"))[0],
              "0012.345 : 14:05,E,00,20,21,44,161,00,00,000,01,402,000,000,052");
    EXPECT_EQ(FileText(LogPath("A20040305.log")), day);
}

TEST_F(CopyDataModelTest, BadLineStopsTheCopyAndKeepsTheSource) {
    WriteText(LogPath("A20040305.log"), kMxLine + "\r\n");
    // The first line is good and the second is not, so the failure comes after part of the file
    // has been converted. The target may be replaced only when the whole source has been read.
    WriteText(LogPath("A20040306.log"), kMxLine + "\r\n0012.400 : 14:06,A,00,xx,21\r\n");
    WriteText(LogPath("B20040306.log"), "old\r\n");
    CopyDataModel dlg(rt, messages);
    dlg.FormActivate();
    Select(dlg, "A", "B", "1", true);
    // Each file is finished before the next begins: the log of the 5th has already moved when that
    // of the 6th fails, and it is not put back. The names below also show that no unfinished file
    // stays in the folder.
    EXPECT_THROW(dlg.btnCopyClick(), text::ConvertError);
    EXPECT_FALSE(dlg.btnDone.enabled);
    // The file before was moved; the failed one is still there, and its old
    // target is untouched.
    EXPECT_EQ(LogNames(),
              (std::vector<std::string>{"A20040306.log", "B20040305.log", "B20040306.log"}));
    EXPECT_EQ(FileText(LogPath("B20040306.log")), "old\r\n");

    // A line too short to hold the battery volts fails the same way.
    WriteText(LogPath("A20040306.log"), "0012.400 : 14:06,A,00,12,21\r\n");
    // The line has five fields and the volts would be field 12. A missing field is refused like
    // unreadable text and is not taken as zero. The dialog still holds its selection from the
    // first click.
    EXPECT_THROW(dlg.btnCopyClick(), text::ConvertError);
    EXPECT_EQ(FileText(LogPath("B20040306.log")), "old\r\n");
}

TEST_F(CopyDataModelTest, CodeWithoutDataChangesNothing) {
    WriteSections();
    // E has neither sections nor logs, which is no error. The settings must stay the same to the
    // byte, so no empty sections for F may appear, and with the move option on nothing of A or B
    // may go.
    const std::string before = FileText(rt.SettingsPath());
    CopyDataModel dlg(rt, messages);
    Select(dlg, "E", "F", "1", true);
    dlg.btnCopyClick();
    EXPECT_TRUE(messages.messages.empty());
    EXPECT_TRUE(dlg.btnDone.enabled);
    EXPECT_EQ(FileText(rt.SettingsPath()), before);
    EXPECT_TRUE(LogNames().empty());
}

TEST_F(CopyDataModelTest, ActivationDisablesDoneAndKeepsGeometry) {
    CopyDataModel dlg(rt, messages);
    // Set by hand to stand for a copy made in an earlier showing, so that activation has something
    // to turn off.
    dlg.btnDone.enabled = true;
    dlg.FormActivate();
    EXPECT_FALSE(dlg.btnDone.enabled);
    // The four values are left, top, width and height, but the section lists width before top, and
    // the comparison depends on that order of keys.
    dlg.form.bounds = {5, 6, 300, 200};
    dlg.FormDeactivate();
    EXPECT_EQ(settings::IniFile(rt.SettingsPath()).ReadSectionValues("dlgCopyData"),
              (std::vector<std::string>{"left=5", "width=300", "top=6", "height=200"}));
}

TEST_F(CopyDataModelTest, CommandMovesWithAFactor) {
    WriteSections();
    WriteText(LogPath("A20040305.log"), kMxLine + "\r\n");
    std::ostringstream out, err;
    // The result has to match the same choices in the dialog: amps 61 / 2 become 30, volts 134 x 2
    // become 268, ccImax becomes 30, and A's sections and log are gone.
    EXPECT_EQ(RunCopyCommand({"A", "B", "--factor", "2", "--move"}, rt.appDir, out, err), 0);
    EXPECT_EQ(err.str(), "");
    EXPECT_EQ(out.str(), "B20040305.log\nMoved A to B: 1 log files\n");
    EXPECT_EQ(LogNames(), std::vector<std::string>{"B20040305.log"});
    EXPECT_EQ(FileLines(LogPath("B20040305.log"))[0],
              "0012.345 : 14:05,B,00,30,21,44,161,00,00,000,01,268,000,000,052");
    const settings::IniFile ini(rt.SettingsPath());
    EXPECT_FALSE(ini.SectionExists("MXA-today"));
    EXPECT_EQ(ini.ReadString("MXB-today", "ccImax", ""), "30");
}

TEST_F(CopyDataModelTest, CommandErrors) {
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err;
    };
    // Status 2 covers a malformed command line, such as --factor without a value, and an unknown
    // code. Status 1 covers what the copy itself refuses, including a factor that is no number.
    // Adding --move does not alter a refusal.
    const std::vector<Case> cases = {
        {{"A"}, 2, "usage: kestrano copy FROM TO [--factor F] [--move]\n"},
        {{"A", "B", "--factor"}, 2, "usage: kestrano copy FROM TO [--factor F] [--move]\n"},
        {{"A", "K"}, 2, "'K' is no device code (A to J or 0 to 9)\n"},
        {{"A", "A"}, 1, "Nothing changes, You cant do this at this time.\n"},
        {{"A", "A", "--factor", "3"}, 1, std::string(history::kSameCodeRescaleMessage) + "\n"},
        {{"A", "A", "--factor", "3", "--move"},
         1,
         std::string(history::kSameCodeRescaleMessage) + "\n"},
        {{"A", "B", "--factor", "0"}, 1, "Adjustment Factor may NOT be zero.\n"},
        {{"A", "B", "--factor", "-1"}, 1, std::string(history::kFactorAboveZeroMessage) + "\n"},
        {{"A", "B", "--factor", "-0.5", "--move"},
         1,
         std::string(history::kFactorAboveZeroMessage) + "\n"},
        {{"A", "B", "--factor", "x"}, 1, "'x' is not a valid floating point value\n"},
    };
    for (const Case& c : cases) {
        std::ostringstream out, err;
        EXPECT_EQ(RunCopyCommand(c.args, rt.appDir, out, err), c.status) << c.err;
        EXPECT_EQ(err.str(), c.err);
        EXPECT_EQ(out.str(), "");
    }
}

// Links planted where a copy writes (beside the target under the old
// temporary name, or in the target's place) are never written through: the
// copy lands in a file of its own and the links' target keeps its bytes.
TEST_F(CopyDataModelTest, PlantedLinksAreNotFollowed) {
    const std::string victim = rt.appDir + "victim";
    for (const char* planted : {"B20040305.log.copying", "B20040305.log"}) {
        SCOPED_TRACE(planted);
        // Each round starts from an empty folder, so the first round's B log cannot pass for the
        // second's. remove_all deletes a link itself and not what it leads to, and victim lies
        // outside logs in any case.
        std::filesystem::remove_all(rt.appDir + "logs");
        std::filesystem::create_directory(rt.appDir + "logs");
        WriteText(victim, "keep me");
        WriteText(LogPath("A20040305.log"), kMxLine + "\r\n");
        std::filesystem::create_symlink(victim, LogPath(planted));
        std::ostringstream out, err;
        EXPECT_EQ(RunCopyCommand({"A", "B"}, rt.appDir, out, err), 0) << err.str();
        EXPECT_EQ(FileText(victim), "keep me");
        // is_symlink looks at the entry itself, so a link that merely leads to good content would
        // fail here. With no factor given the default is 1, and the line differs from kMxLine in
        // its address alone.
        EXPECT_FALSE(std::filesystem::is_symlink(LogPath("B20040305.log")));
        EXPECT_EQ(FileLines(LogPath("B20040305.log"))[0],
                  "0012.345 : 14:05,B,00,61,21,44,161,00,00,000,01,134,000,000,052");
    }
}

} // namespace
} // namespace kestrano::tools
