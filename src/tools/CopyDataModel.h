#pragma once
// The copy dialog: copies one device code's statistics sections and log
// files to another code, optionally rescaling the charger amps and battery
// volts by a factor and optionally deleting the source (a move).

#include "model/Components.h"
#include "model/Controls.h"
#include "platform/Platform.h"
#include "settings/IniFile.h"
#include "settings/Settings.h"

#include <ostream>
#include <string>
#include <vector>

namespace kestrano {

class CopyDataModel {
  public:
    CopyDataModel(RunTime& rt, ui::Messages& messages);

    CopyDataModel(const CopyDataModel&) = delete;
    CopyDataModel& operator=(const CopyDataModel&) = delete;

    // Components.
    ui::Form form;
    ui::Rect leftFrame; // frame around the left part
    ui::Label fromLabel;
    ui::ComboBox fromDeviceBox;
    ui::Label toLabel;
    ui::ComboBox toDeviceBox;
    ui::CheckBox chkBoxDelData;
    ui::Label adjustFactorLabel;
    ui::EditField edAdjFactor;
    ui::Button btnCopy;
    ui::Button btnDone;
    ui::Button btnCancel;

    // State of the copy under way.
    double adjFactor = 1.0;
    char fromCode = 0;
    char toCode = 0;
    std::vector<std::string> keyList;
    // Target names of the log files the last Copy wrote, in order.
    std::vector<std::string> filesCopied;

    // The main window hands over its AppDir (ending in '/') before every
    // showing.
    void SetAppDir(std::string appDir) { appDir_ = std::move(appDir); }
    const std::string& AppDir() const { return appDir_; }

    void FormActivate();
    void FormDeactivate();

    void btnCopyClick();

    // Copies one statistics section within `ini` ("ccImax" rescaled); with
    // chkBoxDelData ticked the source section goes, unless it is the target.
    void CopySection(IniFile& ini, const std::string& source, const std::string& target);
    // Copies logs/`name` to the toCode file of the same date, rewriting the
    // address, the charger amps and the battery volts of every line and
    // dropping marker and blank lines. The target is written under a
    // temporary name and renamed into place, so a copy onto the source's own
    // name (a rescaling in place) never reads what it writes.
    void CopyLogFile(const std::string& name);

  private:
    ui::Messages& messages_;
    std::string appDir_;
};

// kestrano copy FROM TO [--factor F] [--move]: the dialog's Copy with FROM
// and TO selected, F in the factor field (default 1) and --move ticking
// "Delete old data source?".
int RunCopyCommand(const std::vector<std::string>& args, const std::string& appDir,
                   std::ostream& out, std::ostream& err);

} // namespace kestrano
