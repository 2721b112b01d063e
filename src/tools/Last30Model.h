#pragma once
// The last-30-days dialog: one device's day table from solvik.ini as a grid,
// one row per key of its "-Days" section in file order.

#include "model/Components.h"
#include "model/Controls.h"
#include "platform/Platform.h"
#include "settings/Settings.h"

#include <ostream>
#include <string>
#include <vector>

namespace kestrano::tools {

class Last30Model {
  public:
    static constexpr int kCols = 6;
    static constexpr int kRows = 32; // titles and 31 data rows, never more
    static constexpr const char* kTitles[kCols] = {"",        "PV kWh",  "CC kWh",
                                                   "PV Vmax", "PV Imax", "CC Imax"};
    // A FLEXnet DC's "-Days" lists hold other things: energy into and out
    // of the battery, the day's SOC range and lowest battery voltage.
    static constexpr const char* kDcTitles[kCols] = {"",        "In kWh",   "Out kWh",
                                                     "SOC Low", "SOC High", "Batt Vmin"};
    // The titles of the address's columns.
    static const char* const* TitlesFor(char address);

    Last30Model(settings::RunTime& rt, platform::Messages& messages);

    Last30Model(const Last30Model&) = delete;
    Last30Model& operator=(const Last30Model&) = delete;

    // Components.
    model::Form form;
    model::TextGrid daysGrid;
    // The grid's column widths: 50 each, the third 51.
    std::vector<int> colWidths;
    model::Label deviceHintLabel;
    model::ComboBox deviceBox; // filled by the main window
    model::Button btnShow;
    model::Button OKBtn;

    // Keys of the section shown last, in file order.
    std::vector<std::string> keyList;

    // The main window hands over its AppDir (ending in '/') before every
    // showing.
    void SetAppDir(std::string appDir) { appDir_ = std::move(appDir); }

    // Writes the column titles; the constructor runs it.
    void FormCreate();
    void FormActivate();
    void FormDeactivate();

    // Fills the grid from the selected device's day table. Rows below the
    // last key keep what an earlier showing put there.
    void btnShowClick();

  private:
    platform::Messages& messages_;
    std::string appDir_;
};

// kestrano last30 DEVICE: the device's day table as aligned text, the title
// row first. Writes nothing.
int RunLast30Command(const std::vector<std::string>& args, const std::string& appDir,
                     std::ostream& out, std::ostream& err);

} // namespace kestrano::tools
