/*
 * Shows one device's day table in two forms: as a grid in a dialog and as aligned text for a
 * command. Both take their rows from history::LastThirtyDays and their headings from TitlesFor,
 * and both stop at kRows rows, the title row included. In the dialog the constructor sets the
 * layout and first titles, activation and deactivation read and write the geometry under appDir_,
 * and the Show button refills the grid.
 */
#include "tools/Last30Model.h"

#include "acquisition/CodeTables.h"
#include "dialogs/DialogGeometry.h"
#include "history/History.h"
#include "text/Text.h"
#include "tools/CommandSupport.h"
#include "tools/DevicePicker.h"

#include <algorithm>

namespace kestrano::tools {

Last30Model::Last30Model(settings::RunTime& rt, platform::Messages& messages)
    : messages_(messages), appDir_(rt.appDir) {
    form.name = "dlgLast30";
    form.caption = "View Last 30 Days";
    form.bounds = {0, 0, 490, 610}; // room for the label beside the grid

    daysGrid.Resize(kCols, kRows);
    daysGrid.fixedCols = 1;
    daysGrid.fixedRows = 1;
    daysGrid.defaultColWidth = 50;
    daysGrid.defaultRowHeight = 18;
    daysGrid.bounds = {0, 0, 330, 610};
    colWidths = {50, 50, 51, 50, 50, 50};

    deviceHintLabel.text = "Select a device from the list";
    deviceHintLabel.left = 340;
    deviceHintLabel.top = 16;
    btnShow.caption = "Show";
    OKBtn.caption = "Done";
    OKBtn.isDefault = true;
    OKBtn.modalResult = model::ModalResult::Ok;

    FormCreate();
}

void Last30Model::FormCreate() {
    keyList.clear();
    for (int c = 0; c < kCols; ++c)
        daysGrid.SetCell(c, 0, kTitles[c]);
}

void Last30Model::FormActivate() {
    dialogs::ReadDialogGeometry(form, appDir_);
}

void Last30Model::FormDeactivate() {
    dialogs::WriteDialogGeometry(form, appDir_);
}

// Returns one of two static arrays, so the pointer never dangles and may be indexed from 0 to
// kCols - 1.
const char* const* Last30Model::TitlesFor(char address) {
    return acquisition::IsDcAddress(address) ? kDcTitles : kTitles;
}

void Last30Model::btnShowClick() {
    char address = 0;
    if (!SelectedDevice(deviceBox, messages_, address))
        return;
    // The table is read before the grid is touched, so an exception here leaves the titles, keys
    // and rows of the earlier showing in place.
    const std::vector<history::DayTableRow> rows = history::LastThirtyDays(appDir_, address);
    const char* const* titles = TitlesFor(address);
    // The titles are written anew each time, as the device shown before may have been of the other
    // kind.
    for (int c = 0; c < kCols; ++c)
        daysGrid.SetCell(c, 0, titles[c]);
    keyList.clear();
    for (const history::DayTableRow& r : rows)
        keyList.push_back(r.key);
    // Row 0 holds the titles, so rows[0] goes to grid row 1 and rows[30] to row 31, the last. A
    // further entry ends the loop, though keyList has already taken its key.
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const int row = static_cast<int>(i) + 1;
        // Keys past the last row have no place in the grid.
        if (row >= kRows)
            break;
        daysGrid.SetCell(0, row, rows[i].key);
        // The key is not part of cols, hence the shift by one: grid column 1 takes cols[0] and
        // column 5 takes cols[4].
        for (int c = 1; c < kCols; ++c)
            daysGrid.SetCell(c, row, rows[i].cols[static_cast<std::size_t>(c - 1)]);
    }
}

int RunLast30Command(const std::vector<std::string>& args, const std::string& appDir,
                     std::ostream& out, std::ostream& err) {
    char address = 0;
    if (!ParseDeviceOnlyArgs(args, "usage: kestrano last30 DEVICE", address, err))
        return 2;
    return RunReporting(err, [&] {
        settings::RunTime rt = LoadToolRunTime(appDir);
        StreamMessages messages(err);
        const std::vector<history::DayTableRow> days = history::LastThirtyDays(rt.appDir, address);
        // The grid's rows: the titles, then as many days as it holds.
        std::vector<std::vector<std::string>> table(1);
        const char* const* titles = Last30Model::TitlesFor(address);
        for (int c = 0; c < Last30Model::kCols; ++c)
            table[0].emplace_back(titles[c]);
        for (const history::DayTableRow& d : days) {
            if (table.size() >= static_cast<std::size_t>(Last30Model::kRows))
                break;
            table.push_back({d.key});
            // The key and cols together make up the kCols cells that the loops below index.
            table.back().insert(table.back().end(), d.cols.begin(), d.cols.end());
        }
        const std::size_t cols = Last30Model::kCols;
        // A column is as wide as its longest cell, title included, so the whole table has to be
        // built before the first line can be written.
        std::vector<std::size_t> widths(cols, 0);
        for (const auto& row : table)
            for (std::size_t c = 0; c < cols; ++c)
                widths[c] = std::max(widths[c], row[c].size());
        for (const auto& row : table) {
            std::string line;
            for (std::size_t c = 0; c < cols; ++c) {
                std::string cell = row[c];
                // The key column is left-aligned, the numbers right-aligned.
                const std::size_t w = widths[c];
                if (c == 0)
                    cell.resize(w, ' ');
                else
                    cell.insert(0, w - cell.size(), ' ');
                if (c > 0)
                    line += "  ";
                line += cell;
            }
            // An empty cell in the last column is padded with blanks only, so a line can still end
            // in spaces here.
            while (!line.empty() && line.back() == ' ')
                line.pop_back();
            out << line << '\n';
        }
        return 0;
    });
}

} // namespace kestrano::tools
