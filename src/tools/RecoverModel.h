#pragma once
// The recover dialog: rebuilds one device's day statistics (the day record,
// the day table and a month section per month) from its day logs.

#include "history/History.h"
#include "model/Components.h"
#include "model/Controls.h"
#include "platform/Platform.h"
#include "settings/Settings.h"

#include <ostream>
#include <string>
#include <vector>

namespace kestrano::tools {

class RecoverModel {
  public:
    RecoverModel(settings::RunTime& rt, platform::Messages& messages);

    RecoverModel(const RecoverModel&) = delete;
    RecoverModel& operator=(const RecoverModel&) = delete;

    // Components.
    model::Form form;
    model::Label deviceHintLabel;
    model::ComboBox deviceBox; // filled by the main window
    model::Button processBtn;
    model::Button CancelBtn;
    model::StatusLine statBar;

    // Day log names of the run, in processing order.
    std::vector<std::string> fileList;

    // Totals and maxima of the day rebuilt last.
    history::DayTotals lastDay;

    // The main window hands over its AppDir (ending in '/') before every
    // showing.
    void SetAppDir(std::string appDir) { appDir_ = std::move(appDir); }

    void FormActivate();
    void FormDeactivate();

    // The whole recovery of the selected device.
    void processBtnClick();

    // Day logs of the address in the log folder: first character the
    // address, 13 characters long, ascending (date order).
    void ScanLogs(const std::string& address);

  private:
    platform::Messages& messages_;
    std::string appDir_;
};

// kestrano recover DEVICE: rebuilds the device's statistics from its logs,
// printing the status texts.
int RunRecoverCommand(const std::vector<std::string>& args, const std::string& appDir,
                      std::ostream& out, std::ostream& err);

} // namespace kestrano::tools
