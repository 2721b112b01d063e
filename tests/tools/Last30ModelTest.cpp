/*
 * Checks the table of daily totals that Last30Model fills from a device's "-Days" section, both in
 * the dialog's grid and as text from RunLast30Command. The tests store entries in the settings
 * file, choose a device with Show and compare whole grid rows through Row. The settings file links
 * the two sides, so entries must be saved before the device is shown or the command runs. Several
 * tests show two devices in one dialog, because cells and titles from an earlier show can outlast
 * it.
 */
#include "tools/Last30Model.h"

#include "LogReplayFixture.h"
#include "settings/IniFile.h"

#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace kestrano::tools {
namespace {

using testing::LogReplayFixture;

class Last30ModelTest : public LogReplayFixture {
  protected:
    // Cell takes the column first and then the row. Empty cells are kept as empty strings, so an
    // expected row needs all six entries, the key in column 0 included.
    std::vector<std::string> Row(const Last30Model& dlg, int row) const {
        std::vector<std::string> cells;
        for (int c = 0; c < Last30Model::kCols; ++c)
            cells.push_back(dlg.daysGrid.Cell(c, row));
        return cells;
    }
    // The list is replaced by this one item, so index 0 selects it. Its text is what tells the
    // dialog which device to look up.
    void Show(Last30Model& dlg, const std::string& item) {
        dlg.deviceBox.items = {item};
        dlg.deviceBox.itemIndex = 0;
        dlg.btnShowClick();
    }
};

TEST_F(Last30ModelTest, TitlesAndGridShape) {
    Last30Model dlg(rt, messages);
    EXPECT_EQ(dlg.form.name, "dlgLast30");
    EXPECT_EQ(dlg.form.caption, "View Last 30 Days");
    EXPECT_EQ(dlg.daysGrid.ColCount(), 6);
    // One title row and 31 rows for keys.
    EXPECT_EQ(dlg.daysGrid.RowCount(), 32);
    EXPECT_EQ(Row(dlg, 0),
              (std::vector<std::string>{"", "PV kWh", "CC kWh", "PV Vmax", "PV Imax", "CC Imax"}));
    EXPECT_EQ(dlg.colWidths, (std::vector<int>{50, 50, 51, 50, 50, 50}));
}

TEST_F(Last30ModelTest, RowsFollowTheSectionsKeyOrder) {
    // Started on the 29th: the day keys wrap from 31 to 01 after "today".
    WriteDays('A', {{"today", "3.4,1.2,64,12,20"},
                    {"29", "12,3.4,70,14,22"},
                    {"30", "2.5,0.7"},
                    {"31", "1,2,3,4,5,6,7"},
                    {"01", "0,0,0,0,0"}});
    Last30Model dlg(rt, messages);
    Show(dlg, "MX60 Controller - A");
    EXPECT_TRUE(messages.messages.empty());
    // Order is that of the section, not sorted: sorting would put "01" first and "today" last.
    EXPECT_EQ(dlg.keyList, (std::vector<std::string>{"today", "29", "30", "31", "01"}));
    const std::vector<std::vector<std::string>> want = {
        {"today", "3.4", "1.2", "64", "12", "20"}, {"29", "12", "3.4", "70", "14", "22"},
        {"30", "2.5", "0.7", "", "", ""}, // fewer fields: the rest stay empty
        {"31", "1", "2", "3", "4", "5"},  // more fields: the first five
        {"01", "0", "0", "0", "0", "0"},
    };
    // Entry i belongs in grid row i + 1, since row 0 holds the titles.
    for (std::size_t i = 0; i < want.size(); ++i)
        EXPECT_EQ(Row(dlg, static_cast<int>(i) + 1), want[i]) << "row " << i + 1;
    // Row 6 is the first one below the five keys, and all six of its cells must still be empty.
    EXPECT_EQ(Row(dlg, 6), std::vector<std::string>(6));
}

TEST_F(Last30ModelTest, FxShowsItsFirstFiveValuesUnderTheSameTitles) {
    // WriteDays puts "MX" before any address, so this entry lands in "MX3-Days", and the dialog
    // finds it there for an FX too. The sixth value, 8, has no column.
    WriteDays('3', {{"today", "1.3,3.4,0,20,12,8"}});
    Last30Model dlg(rt, messages);
    Show(dlg, "FX60 Controller - 3");
    EXPECT_EQ(Row(dlg, 0)[1], "PV kWh");
    EXPECT_EQ(Row(dlg, 1), (std::vector<std::string>{"today", "1.3", "3.4", "0", "20", "12"}));
}

TEST_F(Last30ModelTest, ThirtySecondKeyHasNoRow) {
    std::vector<std::pair<std::string, std::string>> days = {{"today", "9,9,9,9,9"}};
    // Together with "today" this makes 32 keys for 31 rows. "today" takes row 1 and day d takes
    // row d + 1, so "30" is in row 31 and "31" would need a row 32.
    for (int d = 1; d <= 31; ++d)
        days.emplace_back(text::TwoDigits(d), text::IntText(d) + ",0,0,0,0");
    WriteDays('B', days);
    Last30Model dlg(rt, messages);
    Show(dlg, "MX60 Controller - B");
    // The key list still holds the key that has no row.
    EXPECT_EQ(dlg.keyList.size(), 32u);
    EXPECT_EQ(dlg.daysGrid.RowCount(), 32);
    EXPECT_EQ(Row(dlg, 1)[0], "today");
    EXPECT_EQ(Row(dlg, 31), (std::vector<std::string>{"30", "30", "0", "0", "0", "0"}));
}

TEST_F(Last30ModelTest, ShorterSectionLeavesTheRowsBelowAsTheyWere) {
    WriteDays('A', {{"today", "1,1,1,1,1"}, {"05", "5,5,5,5,5"}, {"06", "6,6,6,6,6"}});
    WriteDays('C', {{"today", "2,2,2,2,2"}});
    Last30Model dlg(rt, messages);
    Show(dlg, "MX60 Controller - A");
    // C has a single key, so just row 1 is rewritten; rows 2 and 3 go on showing A's days 05 and
    // 06.
    Show(dlg, "MX60 Controller - C");
    EXPECT_EQ(Row(dlg, 1), (std::vector<std::string>{"today", "2", "2", "2", "2", "2"}));
    EXPECT_EQ(Row(dlg, 2), (std::vector<std::string>{"05", "5", "5", "5", "5", "5"}));
    EXPECT_EQ(Row(dlg, 3), (std::vector<std::string>{"06", "6", "6", "6", "6", "6"}));

    // A device without a day table writes no row at all.
    Show(dlg, "MX60 Controller - D");
    // The key list is renewed by each show while the cells stay, so here it is empty and row 1
    // still has C's figures.
    EXPECT_TRUE(dlg.keyList.empty());
    EXPECT_EQ(Row(dlg, 1)[1], "2");
}

TEST_F(Last30ModelTest, NoSelectionLeavesTheGridAlone) {
    WriteDays('A', {{"today", "1,1,1,1,1"}});
    Last30Model dlg(rt, messages);
    Show(dlg, "MX60 Controller - A");
    // The index alone decides whether a device is selected; matching text in the box does not
    // count.
    dlg.deviceBox.itemIndex = -1;
    dlg.deviceBox.text = "MX60 Controller - A"; // typed, not chosen
    dlg.btnShowClick();
    EXPECT_EQ(messages.messages, (std::vector<std::string>{"You must first select a device."}));
    EXPECT_EQ(Row(dlg, 1)[0], "today");
}

TEST_F(Last30ModelTest, GeometryOfItsOwnSection) {
    Last30Model dlg(rt, messages);
    const model::Rect designed = dlg.form.bounds;
    dlg.FormActivate();
    // With no saved section the width falls back to the designed one, but left falls back to 0.
    EXPECT_EQ(dlg.form.bounds.width, designed.width);
    EXPECT_EQ(dlg.form.bounds.left, 0);
    dlg.form.bounds = {11, 22, 333, 444};
    dlg.FormDeactivate();
    // The names come back in the order they were written, so this also pins that order.
    EXPECT_EQ(settings::IniFile(rt.SettingsPath()).ReadSection("dlgLast30"),
              (std::vector<std::string>{"left", "width", "top", "height"}));
    // A second dialog starts from the designed bounds, so the numbers below can only come from the
    // file.
    Last30Model again(rt, messages);
    again.FormActivate();
    EXPECT_EQ(again.form.bounds.left, 11);
    EXPECT_EQ(again.form.bounds.top, 22);
    EXPECT_EQ(again.form.bounds.width, 333);
    EXPECT_EQ(again.form.bounds.height, 444);
}

TEST_F(Last30ModelTest, CommandPrintsTheTableAligned) {
    WriteDays('A', {{"today", "3.4,1.2,64,12,20"}, {"05", "12.25,0,102,8,9"}});
    std::ostringstream out, err;
    EXPECT_EQ(RunLast30Command({"A"}, rt.appDir, out, err), 0);
    EXPECT_EQ(err.str(), "");
    // Values are right-aligned to their title's width, with two spaces between columns: "3.4" gets
    // three spaces of padding to fill the six of "PV kWh".
    EXPECT_EQ(out.str(), "       PV kWh  CC kWh  PV Vmax  PV Imax  CC Imax\n"
                         "today     3.4     1.2       64       12       20\n"
                         "05      12.25       0      102        8        9\n");
}

// A FLEXnet DC's columns are titled by what they hold, in the dialog and the
// command; an MX shown after it has its own titles back.
TEST_F(Last30ModelTest, FlexnetDcColumnsAreTitledByWhatTheyHold) {
    {
        // Written directly because WriteDays would name the section "MXb-Days".
        settings::IniFile ini(rt.SettingsPath());
        ini.WriteString("DC2-Days", "today", "4.5,1.25,80,99,24.8"); // 'b' is hub port 2
        ini.Save();
    }
    WriteDays('A', {{"today", "3.4,1.2,64,12,20"}});
    const std::vector<std::string> dc = {"",        "In kWh",   "Out kWh",
                                         "SOC Low", "SOC High", "Batt Vmin"};
    Last30Model dlg(rt, messages);
    Show(dlg, "FLEXnet DC - b");
    EXPECT_EQ(Row(dlg, 0), dc);
    EXPECT_EQ(Row(dlg, 1), (std::vector<std::string>{"today", "4.5", "1.25", "80", "99", "24.8"}));
    // The titles are set again on each show, otherwise the MX would keep the FLEXnet DC's.
    Show(dlg, "MX60 Controller - A");
    EXPECT_EQ(Row(dlg, 0),
              (std::vector<std::string>{"", "PV kWh", "CC kWh", "PV Vmax", "PV Imax", "CC Imax"}));
    std::ostringstream out, err;
    EXPECT_EQ(RunLast30Command({"b"}, rt.appDir, out, err), 0);
    EXPECT_EQ(out.str().substr(0, out.str().find('\n')),
              "       In kWh  Out kWh  SOC Low  SOC High  Batt Vmin");
}

TEST_F(Last30ModelTest, CommandRejectsBadArguments) {
    // No device, one too many, a letter that is no address, and two letters in one argument. Each
    // must give code 2 and a message on the error stream alone.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{}, {"A", "B"}, {"Z"}, {"AB"}}) {
        std::ostringstream out, err;
        EXPECT_EQ(RunLast30Command(args, rt.appDir, out, err), 2) << args.size();
        EXPECT_EQ(out.str(), "");
        EXPECT_NE(err.str(), "");
    }
}

} // namespace
} // namespace kestrano::tools
