/*
 * Writes day logs for a device into the fixture's log directory, runs a recovery over them and
 * checks what it leaves behind. The results are read back from the settings file, where a day
 * lands in the "-today" and "-Days" sections and is summed into a section per month. Status texts,
 * messages and the unrounded lastDay show how the run got there. Most tests go through the
 * dialog's process button; the command line entry is run near the end and must give the same texts
 * and values.
 */
#include "tools/RecoverModel.h"

#include "LogReplayFixture.h"
#include "settings/IniFile.h"
#include "text/Text.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

namespace kestrano::tools {
namespace {

using testing::FxRecord;
using testing::LogReplayFixture;
using testing::MxRecord;

// Ties the fixture's runtime and log directory to a dialog that each test makes itself. The dialog
// is a local of the test body, so it is gone before the fixture whose status list its callback
// fills.
class RecoverModelTest : public LogReplayFixture {
  protected:
    // Runs a recovery of the item's device, collecting every status text.
    void Recover(RecoverModel& dlg, const std::string& item) {
        // The list holds just this item, so index 0 selects it. The address is the letter or digit
        // that ends the text, as in "MX60 Controller - A".
        dlg.deviceBox.items = {item};
        dlg.deviceBox.itemIndex = 0;
        dlg.statBar.onSet = [this](const std::string& t) { status.push_back(t); };
        dlg.processBtnClick();
    }
    // Opens the settings file anew at each call, so a test sees what the run saved and not what
    // the dialog still holds in memory. Entries come as "key=value" in file order, so the
    // comparisons below check the order of keys too.
    std::vector<std::string> Values(const std::string& section) const {
        return settings::IniFile(rt.SettingsPath()).ReadSectionValues(section);
    }
    // Grows over the life of the fixture: a second Recover in the same test appends to the texts
    // of the first.
    std::vector<std::string> status;
};

TEST_F(RecoverModelTest, DialogSetUp) {
    RecoverModel dlg(rt, messages);
    EXPECT_EQ(dlg.form.name, "dlgRecover");
    EXPECT_EQ(dlg.form.caption, "Recover from Logs");
    EXPECT_EQ(dlg.processBtn.caption, "Process");
    EXPECT_EQ(dlg.processBtn.modalResult, model::ModalResult::Ok);
    EXPECT_EQ(dlg.CancelBtn.caption, "Done");
    EXPECT_TRUE(dlg.CancelBtn.isCancel);
}

TEST_F(RecoverModelTest, ScanTakesOnlyThirteenCharacterNamesOfTheAddress) {
    // A name that counts is the address, eight digits and ".log", 13 characters in all.
    // "A2004031.log" has 12 and "A2004030512.log" 15, while "A20040305.txt" has the right length
    // but another ending. The lower case name has a date of its own, so it can't fall together
    // with another file where the file system ignores case.
    for (const char* n : {"A20040305.log", "A20040301.log", "A2004031.log", "B20040305.log",
                          "A200403.log", "A20040305.txt", "a20040307.log", "A2004030512.log"})
        WriteText(LogPath(n), "");
    // A directory whose name fits in every way; it must not be listed as a log.
    std::filesystem::create_directory(LogPath("A20040306.log"));
    RecoverModel dlg(rt, messages);
    dlg.ScanLogs("A");
    // The 5th was written before the 1st, yet the list is ascending. Recovery depends on that
    // order, since the last day processed is the one kept as "today".
    EXPECT_EQ(dlg.fileList, (std::vector<std::string>{"A20040301.log", "A20040305.log"}));
    EXPECT_EQ(dlg.statBar.text, "There are 2 logs to process.");
}

TEST_F(RecoverModelTest, NoLogsLeavesTheSettingsFileAlone) {
    // The directory is not empty, but its one log belongs to B, so a run for A finds nothing.
    WriteLog("B20040305.log", {{"00:10", MxRecord('B', 20, 21, 44, 161, 130)}});
    settings::IniFile ini(rt.SettingsPath());
    ini.WriteString("MXA-today", "ccKwh", "7");
    ini.Save();
    // The whole text is compared, so a run without logs may neither clear the old day record nor
    // add a section.
    const std::string before = FileText(rt.SettingsPath());
    RecoverModel dlg(rt, messages);
    Recover(dlg, "MX60 Controller - A");
    EXPECT_EQ(status, (std::vector<std::string>{"There are 0 logs to process.", "Done!!!"}));
    EXPECT_EQ(FileText(rt.SettingsPath()), before);
    EXPECT_TRUE(messages.messages.empty());
}

TEST_F(RecoverModelTest, NoSelection) {
    RecoverModel dlg(rt, messages);
    // Pressed with nothing put into the device box: the run stops at the message, before it makes
    // a settings file.
    dlg.processBtnClick();
    EXPECT_EQ(messages.messages, (std::vector<std::string>{"You must first select a device."}));
    EXPECT_FALSE(std::filesystem::exists(rt.SettingsPath()));
}

TEST_F(RecoverModelTest, MxDayFromTheTrapezoidRule) {
    // 00:00 adds nothing (step 0); 00:10 adds 10/60 * (260 + 130) / 2 / 1000
    // = 0.0325 kWh, which is 0 to a tenth.
    WriteLog("A20040305.log", {{"00:00", MxRecord('A', 10, 12, 40, 3, 130)},
                               {"00:10", MxRecord('A', 20, 11, 45, 7, 130)}});
    RecoverModel dlg(rt, messages);
    Recover(dlg, "MX60 Controller - A");
    EXPECT_EQ(status, (std::vector<std::string>{"There are 1 logs to process.",
                                                "Processing A20040305.log", "Done!!!"}));
    // lastDay keeps the full 0.0325 kWh; rounding to a tenth happens only for the values written
    // to the settings.
    EXPECT_DOUBLE_EQ(dlg.lastDay.ccKwh, 10.0 / 60.0 * 195.0 / 1000.0);
    // pvKwh is not integrated: it is the record's own counter in tenths, 7 at 00:10. The maxima
    // are taken field by field, so pvImax=12 comes from the first line and pvVmax=45 and ccImax=20
    // from the second.
    EXPECT_EQ(Values("MXA-today"),
              (std::vector<std::string>{"year=2004", "month=03", "day=05", "pvKwh=0.7", "ccKwh=0",
                                        "pvVmax=45", "pvImax=12", "ccImax=20"}));
    // The list's order is pvKwh, ccKwh, pvVmax, pvImax, ccImax, stored once under "today" and once
    // under the day of the month.
    EXPECT_EQ(Values("MXA-Days"),
              (std::vector<std::string>{"today=0.7,0,45,12,20", "05=0.7,0,45,12,20"}));
    // With a single day in the month, its sums and maxima equal the day's own record.
    EXPECT_EQ(Values("MXA-2004-03"),
              (std::vector<std::string>{"year=2004", "month=03", "day=05", "pvKwh=0.7", "ccKwh=0",
                                        "pvVmax=45", "pvImax=12", "ccImax=20"}));
}

TEST_F(RecoverModelTest, FxDayOpeningWithTheDayBeforesLastLine) {
    // The day before's 23:59 line adds nothing, not even to the maxima;
    // the 00:00 line counts 0 minutes; 00:01 adds 1/60 * 1200 / 1000.
    WriteLog("320040305.log", {{"23:59", FxRecord('3', 30, 9, 9, 120, 120)},
                               {"00:00", FxRecord('3', 10, 0, 0, 0, 120)},
                               {"00:01", FxRecord('3', 10, 2, 4, 120, 120)}});
    // The load is 10 A at 120 V on both counted lines, so its mean is the full 1200 W, and one
    // minute of it is 0.02 kWh.
    RecoverModel dlg(rt, messages);
    Recover(dlg, "FX60 Controller - 3");
    EXPECT_DOUBLE_EQ(dlg.lastDay.loadKwh, 1.0 / 60.0 * 1200.0 / 1000.0);
    // Line and charger power only at 00:01, half weighted over one minute.
    EXPECT_DOUBLE_EQ(dlg.lastDay.lineKwh, 1.0 / 60.0 * (480.0 / 2.0) / 1000.0);
    EXPECT_DOUBLE_EQ(dlg.lastDay.chrgrKwh, 1.0 / 60.0 * (240.0 / 2.0) / 1000.0);
    // The section prefix is "MX" for an FX device as well. The maxima 2, 4 and 10 show that the 9,
    // 9 and 30 of the 23:59 line were left out.
    EXPECT_EQ(Values("MX3-today"),
              (std::vector<std::string>{"year=2004", "month=03", "day=05", "chrgrKwh=0",
                                        "lineKwh=0", "loadKwh=0", "chrgrImax=2", "lineImax=4",
                                        "loadImax=10", "buyKwh=0", "sellKwh=0"}));
    // Here the order is charger, line and load energy, then the three maxima in the same order.
    EXPECT_EQ(Values("MX3-Days"),
              (std::vector<std::string>{"today=0,0,0,2,4,10", "05=0,0,0,2,4,10"}));
}

// What was bought and what was sold apart, beside the lists: the day's
// record and its grid entry, the month's sums; a sell field that is no
// number sells nothing and fails no line.
TEST_F(RecoverModelTest, FxGridImportAndExportApart) {
    // 10 A bought at 120 V for an hour (1.2 kWh), then 20 A sold for half an
    // hour (1.2 kWh); the minutes between add the ramps' halves (0.01 bought,
    // 0.02 sold at each end).
    WriteLog("320040305.log", {{"00:00", FxRecord('3', 0, 0, 10, 120, 120)},
                               {"01:00", FxRecord('3', 0, 0, 10, 120, 120)},
                               {"01:01", FxRecord('3', 0, 0, 0, 120, 120, 2, "20")},
                               {"01:31", FxRecord('3', 0, 0, 0, 120, 120, 2, "20")},
                               {"01:32", FxRecord('3', 0, 0, 0, 120, 120, 2, "x")}});
    // The second day sells 10 A at 120 V for two hours, 2.4 kWh, and buys nothing, so the day's
    // record and the month's sums must differ.
    WriteLog("320040306.log", {{"00:00", FxRecord('3', 0, 0, 0, 120, 120, 2, "10")},
                               {"02:00", FxRecord('3', 0, 0, 0, 120, 120, 2, "10")}});
    RecoverModel dlg(rt, messages);
    Recover(dlg, "FX60 Controller - 3");
    EXPECT_TRUE(messages.messages.empty());
    const settings::IniFile ini(rt.SettingsPath());
    // The value is the full date, then bought, then sold. The ramps bring the day to 1.21 and 1.24
    // kWh, both 1.2 to a tenth. The key "05" alone would not tell which month the entry is from.
    EXPECT_EQ(ini.ReadString("MX3-GridDays", "05", ""), "20040305,1.2,1.2");
    EXPECT_EQ(ini.ReadString("MX3-GridDays", "06", ""), "20040306,0,2.4");
    EXPECT_EQ(ini.ReadString("MX3-GridDays", "today", ""), "20040306,0,2.4");
    EXPECT_EQ(ini.ReadString("MX3-today", "buyKwh", ""), "0");
    EXPECT_EQ(ini.ReadString("MX3-today", "sellKwh", ""), "2.4");
    // The month adds both days: 1.2 bought on the 5th alone, and 1.2 + 2.4 = 3.6 sold.
    EXPECT_EQ(ini.ReadString("MX3-2004-03", "buyKwh", ""), "1.2");
    EXPECT_EQ(ini.ReadString("MX3-2004-03", "sellKwh", ""), "3.6");
    // The lists read as before: six values, the line's energy what was bought.
    EXPECT_EQ(ini.ReadString("MX3-Days", "05", ""), "0,1.2,0,0,10,0");
}

TEST_F(RecoverModelTest, OnlyTheHeadingLinesAt2359AreTheDayBefores) {
    // A device that sent twice in its log second leaves two such lines; 23:59
    // later in the file is the day's own last minute and counts.
    WriteLog("A20040305.log", {{"23:59", MxRecord('A', 50, 9, 90, 100, 140)},
                               {"23:59", MxRecord('A', 60, 9, 95, 100, 140)},
                               {"12:00", MxRecord('A', 10, 5, 40, 5, 130)},
                               {"23:59", MxRecord('A', 20, 5, 40, 8, 130)}});
    RecoverModel dlg(rt, messages);
    Recover(dlg, "MX60 Controller - A");
    // The two heading lines carry 50 and 60 A and up to 95 V. Had either been counted, these
    // maxima would be higher than 20 and 40.
    EXPECT_EQ(dlg.lastDay.ccImax, 20);
    EXPECT_EQ(dlg.lastDay.pvVmax, 40);
    // The first counted line is at 12:00, so the trapezoid rises from 0 W at midnight to 10 A *
    // 13.0 V = 130 W over 720 minutes, 0.78 kWh. The closing 23:59 line adds 719 minutes at the
    // mean of 130 and 260 W.
    EXPECT_DOUBLE_EQ(dlg.lastDay.ccKwh, 720.0 / 60.0 * (130.0 / 2.0) / 1000.0 +
                                            719.0 / 60.0 * ((130.0 + 260.0) / 2.0) / 1000.0);
}

TEST_F(RecoverModelTest, MonthSumsAndTheLastDayWins) {
    WriteLog("A20040301.log", {{"12:00", MxRecord('A', 10, 10, 60, 12, 130)}});
    WriteLog("A20040302.log", {{"12:00", MxRecord('A', 30, 14, 70, 25, 130)}});
    WriteLog("A20040303.log", {{"12:00", MxRecord('A', 20, 12, 90, 8, 130)}});
    WriteLog("A20040401.log", {{"12:00", MxRecord('A', 5, 6, 50, 4, 130)}});
    RecoverModel dlg(rt, messages);
    Recover(dlg, "MX60 Controller - A");
    const settings::IniFile ini(rt.SettingsPath());
    // 720/60 * (P/2)/1000 per day, with P = amps * 13.0 V.
    const double cc1 = 12 * 65.0 / 1000, cc2 = 12 * 195.0 / 1000, cc3 = 12 * 130.0 / 1000;
    EXPECT_EQ(ini.ReadString("MXA-2004-03", "pvKwh", ""), text::FloatText(1.2 + 2.5 + 0.8));
    // The three days give 0.78 + 2.34 + 1.56 = 4.68 kWh, which is stored as 4.7.
    EXPECT_EQ(ini.ReadString("MXA-2004-03", "ccKwh", ""),
              text::FloatText(text::RoundTenth(cc1 + cc2 + cc3)));
    // Each maximum of the month may come from another day: 90 V from the 3rd, 30 A from the 2nd.
    EXPECT_EQ(ini.ReadString("MXA-2004-03", "pvVmax", ""), "90");
    EXPECT_EQ(ini.ReadString("MXA-2004-03", "ccImax", ""), "30");
    EXPECT_EQ(ini.ReadString("MXA-2004-03", "day", ""), "03");
    // April starts with maxima of its own; March's 30 A must not carry over.
    EXPECT_EQ(ini.ReadString("MXA-2004-04", "ccImax", ""), "5");
    // The day record and "today" hold the last day processed.
    EXPECT_EQ(ini.ReadString("MXA-today", "month", ""), "04");
    EXPECT_EQ(ini.ReadString("MXA-Days", "today", ""), "0.4,0.4,50,6,5");
    // The day keys hold no month, so April 1st replaces March 1st under "01", while "02" and "03"
    // still hold March.
    EXPECT_EQ(ini.ReadSection("MXA-Days"), (std::vector<std::string>{"today", "01", "02", "03"}));
    EXPECT_EQ(ini.ReadString("MXA-Days", "01", ""), "0.4,0.4,50,6,5");
}

TEST_F(RecoverModelTest, RunningTwiceGivesTheSameMonthSums) {
    // No "01" log, and a month section left over from before.
    WriteLog("A20040302.log", {{"12:00", MxRecord('A', 30, 14, 70, 25, 130)}});
    WriteLog("A20040303.log", {{"12:00", MxRecord('A', 20, 12, 90, 8, 130)}});
    settings::IniFile ini(rt.SettingsPath());
    // Values far above what the logs give: adding to the old sum or keeping the old maximum would
    // show at once. As the month's first log is that of the 2nd, the sums must restart without a
    // log of the 1st.
    ini.WriteString("MXA-2004-03", "pvKwh", "100");
    ini.WriteString("MXA-2004-03", "ccImax", "99");
    ini.Save();

    RecoverModel dlg(rt, messages);
    Recover(dlg, "MX60 Controller - A");
    const std::vector<std::string> first = Values("MXA-2004-03");
    // The same dialog is used again, so sums left in it from the first run would show as well as
    // those left in the file.
    Recover(dlg, "MX60 Controller - A");
    EXPECT_EQ(Values("MXA-2004-03"), first);
    // 3.3, where adding to the leftover would give 103.3 and adding a second run to the first 6.6.
    EXPECT_EQ(settings::IniFile(rt.SettingsPath()).ReadString("MXA-2004-03", "pvKwh", ""),
              text::FloatText(2.5 + 0.8));
    EXPECT_EQ(settings::IniFile(rt.SettingsPath()).ReadString("MXA-2004-03", "ccImax", ""), "30");
}

TEST_F(RecoverModelTest, BadLineEndsTheRunKeepingTheDaysBefore) {
    WriteLog("A20040302.log", {{"12:00", MxRecord('A', 30, 14, 70, 25, 130)}});
    // "xx" stands where the charger current is read as an integer, between two days whose logs are
    // good.
    WriteText(LogPath("A20040303.log"), "0000.100 : 12:00,A,00,xx,1,2,3\r\n");
    WriteLog("A20040304.log", {{"12:00", MxRecord('A', 20, 12, 90, 8, 130)}});
    RecoverModel dlg(rt, messages);
    try {
        // The error leaves the button handler and reaches the caller, so no "Done!!!" follows and
        // the status bar keeps the name of the file that failed.
        Recover(dlg, "MX60 Controller - A");
        FAIL() << "no error";
    } catch (const text::ConvertError& e) {
        EXPECT_STREQ(e.what(), "'xx' is not a valid integer value");
    }
    EXPECT_EQ(dlg.statBar.text, "Processing A20040303.log");
    const settings::IniFile ini(rt.SettingsPath());
    // A day is saved before the next log is read, so the 2nd survives the failure on the 3rd. The
    // 4th is never reached.
    EXPECT_EQ(ini.ReadString("MXA-today", "day", ""), "02");
    EXPECT_FALSE(ini.ValueExists("MXA-Days", "04"));
}

TEST_F(RecoverModelTest, LinesThatFail) {
    // The first line has no stamp in front of its time, so an empty text is parsed as a number.
    // The second has a bad hour, and the third ends before the battery voltage, which then reads
    // as empty.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"no stamp 12:00,A,00,1,2,3,4,00,00,000,2,130,0,0,000", "'' is not a valid integer value"},
        {"0000.1 : 1x:00,A,00,1,2,3,4,00,00,000,2,130", "'1x' is not a valid integer value"},
        {"0000.1 : 12:00,A,00,1,2,3,4,00,00,000,2", "'' is not a valid floating point value"},
    };
    for (const auto& [line, error] : cases) {
        WriteText(LogPath("A20040305.log"), line + "\r\n");
        // Each case gets a new dialog and overwrites the same log. A case without an error is
        // noted with ADD_FAILURE, which lets the remaining cases run, where FAIL would leave the
        // test.
        RecoverModel dlg(rt, messages);
        try {
            Recover(dlg, "MX60 Controller - A");
            ADD_FAILURE() << "no error for " << line;
        } catch (const text::ConvertError& e) {
            EXPECT_EQ(std::string(e.what()), error) << line;
        }
    }
    // The failing line is the only one in its log, so no day was ever completed and nothing may be
    // written.
    EXPECT_FALSE(std::filesystem::exists(rt.SettingsPath()));
}

TEST_F(RecoverModelTest, MarkersBlanksAndALastLineWithoutLineEnd) {
    WriteText(LogPath("A20040305.log"),
              "0000.002 : **** Logging Enabled\r\n\r\n   \r\n"
              "0001.000 : 06:00,A,00,10,12,40,3,00,00,000,2,130,000,000,000\r\n"
              "0002.000 : 06:06,A,00,10,12,40,9,00,00,000,2,130,000,000,000");
    RecoverModel dlg(rt, messages);
    Recover(dlg, "MX60 Controller - A");
    // The counter of 9 tenths stands on the last line, which has no line end; if that line were
    // dropped, this would read 0.3.
    EXPECT_EQ(settings::IniFile(rt.SettingsPath()).ReadString("MXA-today", "pvKwh", ""), "0.9");
    // Midnight to 06:00 at a mean of 65 W gives 0.39 kWh, and the six minutes at a steady 130 W
    // add 0.013.
    EXPECT_DOUBLE_EQ(dlg.lastDay.ccKwh, 360.0 / 60.0 * 65.0 / 1000.0 + 6.0 / 60.0 * 130.0 / 1000.0);
}

TEST_F(RecoverModelTest, InvalidAddressSkipsEveryFile) {
    // The scan takes these names, as only their form and date count there; the address is turned
    // down later, once per file.
    WriteText(LogPath("Z20040305.log"), "0000.1 : 12:00,Z,1,2\r\n");
    WriteText(LogPath("Z20040306.log"), "0000.1 : 12:00,Z,1,2\r\n");
    RecoverModel dlg(rt, messages);
    Recover(dlg, "Thing - Z");
    // Two files give the same message twice. The run still goes on to "Done!!!" and saves nothing.
    EXPECT_EQ(messages.messages,
              (std::vector<std::string>(2, "Got invalid address <Z> - skipping file.")));
    EXPECT_EQ(status.back(), "Done!!!");
    EXPECT_FALSE(std::filesystem::exists(rt.SettingsPath()));
}

TEST_F(RecoverModelTest, ActivationEmptiesTheListAndKeepsGeometry) {
    WriteText(LogPath("A20040305.log"), "");
    RecoverModel dlg(rt, messages);
    // Fills the list first, so that it is the activation that empties it.
    dlg.ScanLogs("A");
    dlg.FormActivate();
    EXPECT_TRUE(dlg.fileList.empty());
    EXPECT_EQ(dlg.form.bounds.width, 204);
    // The bounds are left, top, width, height, while the section lists width before top.
    dlg.form.bounds = {7, 8, 210, 120};
    dlg.FormDeactivate();
    EXPECT_EQ(Values("dlgRecover"),
              (std::vector<std::string>{"left=7", "width=210", "top=8", "height=120"}));
}

TEST_F(RecoverModelTest, CommandEndToEnd) {
    WriteLog("A20040305.log", {{"00:00", MxRecord('A', 10, 12, 40, 3, 130)},
                               {"00:10", MxRecord('A', 20, 11, 45, 7, 130)}});
    std::ostringstream out, err;
    EXPECT_EQ(RunRecoverCommand({"A"}, rt.appDir, out, err), 0);
    EXPECT_EQ(err.str(), "");
    EXPECT_EQ(out.str(), "There are 1 logs to process.\nProcessing A20040305.log\nDone!!!\n");
    EXPECT_EQ(settings::IniFile(rt.SettingsPath()).ReadString("MXA-Days", "05", ""),
              "0.7,0,45,12,20");

    // The good log of the 5th is processed again before this one fails, so the exit code 1 reports
    // a run that broke off, with the error text alone on the error stream.
    WriteText(LogPath("A20040306.log"), "0000.1 : 12:00,A,00,zz\r\n");
    std::ostringstream out2, err2;
    EXPECT_EQ(RunRecoverCommand({"A"}, rt.appDir, out2, err2), 1);
    EXPECT_EQ(err2.str(), "'zz' is not a valid integer value\n");

    // No address, two addresses and an invalid one are wrong usage: exit code 2 and some text on
    // the error stream. The first element spells out its type because the braces after it give the
    // loop nothing to deduce it from.
    for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"A", "B"}, {"?"}}) {
        std::ostringstream o, e;
        EXPECT_EQ(RunRecoverCommand(args, rt.appDir, o, e), 2);
        EXPECT_NE(e.str(), "");
    }
}

// Names whose date is no date of the calendar are no day logs: they would
// become day keys such as "32" or "xx".
TEST_F(RecoverModelTest, TakesOnlyNamesOfARealDate) {
    // All these names have the right length, so only the date can rule them out: day 32, letters,
    // February 30th, month 13, and dashes within the eight characters. February 29th stays, as
    // 2004 is a leap year.
    for (const char* n : {"A20040532.log", "Axxxxxxxx.log", "A20040230.log", "A20041301.log",
                          "A2004-3-5.log", "A20040229.log"})
        WriteLog(n, {{"00:10", MxRecord('A', 20, 21, 44, 161, 130)}});
    RecoverModel dlg(rt, messages);
    Recover(dlg, "MX60 Controller - A");
    EXPECT_EQ(dlg.fileList, std::vector<std::string>{"A20040229.log"});
    const settings::IniFile ini(rt.SettingsPath());
    // The files all hold the same valid record, so a day absent here was refused for its name and
    // not for its content.
    EXPECT_EQ(ini.ReadSection("MXA-Days"), (std::vector<std::string>{"today", "29"}));
    EXPECT_FALSE(ini.SectionExists("MXA-xxxx-xx"));
}

} // namespace
} // namespace kestrano::tools
