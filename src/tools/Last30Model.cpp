#include "tools/Last30Model.h"

#include "dialogs/DialogGeometry.h"
#include "settings/IniFile.h"
#include "text/Text.h"
#include "tools/CommandSupport.h"
#include "tools/DevicePicker.h"
#include "tools/LogReplay.h"

#include <algorithm>

namespace kestrano {

Last30Model::Last30Model(RunTime& rt, ui::Messages& messages)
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
    OKBtn.modalResult = ui::ModalResult::Ok;

    FormCreate();
}

void Last30Model::FormCreate() {
    keyList.clear();
    static const char* const kTitles[kCols] = {"",        "PV kWh",  "CC kWh",
                                               "PV Vmax", "PV Imax", "CC Imax"};
    for (int c = 0; c < kCols; ++c)
        daysGrid.SetCell(c, 0, kTitles[c]);
}

void Last30Model::FormActivate() {
    ReadDialogGeometry(form, appDir_);
}

void Last30Model::FormDeactivate() {
    WriteDialogGeometry(form, appDir_);
}

void Last30Model::FormDestroy() {
    keyList.clear();
}

void Last30Model::btnShowClick() {
    char address = 0;
    if (!SelectedDevice(deviceBox, messages_, address))
        return;
    const std::string section = std::string("MX") + address + "-Days";

    const IniFile ini(appDir_ + "solvik.ini");
    keyList = ini.ReadSection(section);
    for (std::size_t i = 0; i < keyList.size(); ++i) {
        const int row = static_cast<int>(i) + 1;
        // Keys past the last row have no place in the grid.
        if (row >= kRows)
            break;
        daysGrid.SetCell(0, row, keyList[i]);
        std::string value = ini.ReadString(section, keyList[i], "n/a");
        for (int c = 1; c < kCols; ++c)
            daysGrid.SetCell(c, row, NextToken(value, ","));
    }
}

int RunLast30Command(const std::vector<std::string>& args, const std::string& appDir,
                     std::ostream& out, std::ostream& err) {
    char address = 0;
    if (!ParseDeviceOnlyArgs(args, "usage: kestrano last30 DEVICE", address, err))
        return 2;
    return RunReporting(err, [&] {
        RunTime rt = LoadToolRunTime(appDir);
        StreamMessages messages(err);
        Last30Model dlg(rt, messages);
        SelectOnlyDevice(dlg.deviceBox, address);
        dlg.btnShowClick();
        if (messages.count > 0)
            return 1;

        const ui::TextGrid& g = dlg.daysGrid;
        const int rows = std::min(static_cast<int>(dlg.keyList.size()) + 1, g.RowCount());
        std::vector<std::size_t> widths(static_cast<std::size_t>(g.ColCount()), 0);
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < g.ColCount(); ++c)
                widths[static_cast<std::size_t>(c)] =
                    std::max(widths[static_cast<std::size_t>(c)], g.Cell(c, r).size());
        for (int r = 0; r < rows; ++r) {
            std::string line;
            for (int c = 0; c < g.ColCount(); ++c) {
                std::string cell = g.Cell(c, r);
                // The key column is left-aligned, the numbers right-aligned.
                const std::size_t w = widths[static_cast<std::size_t>(c)];
                if (c == 0)
                    cell.resize(w, ' ');
                else
                    cell.insert(0, w - cell.size(), ' ');
                if (c > 0)
                    line += "  ";
                line += cell;
            }
            while (!line.empty() && line.back() == ' ')
                line.pop_back();
            out << line << '\n';
        }
        return 0;
    });
}

} // namespace kestrano
