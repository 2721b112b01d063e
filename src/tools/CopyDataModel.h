#pragma once
// The copy dialog: copies one device code's statistics sections and log
// files to another code, optionally rescaling the charger amps and battery
// volts by a factor and optionally deleting the source (a move).

#include "model/Components.h"
#include "model/Controls.h"
#include "platform/Platform.h"
#include "settings/Settings.h"

#include <ostream>
#include <string>
#include <vector>

namespace kestrano::tools {

class CopyDataModel {
  public:
    // The codes both lists offer.
    static inline const std::vector<std::string> kDeviceCodes = {"A", "B", "C", "D", "E", "F", "G",
                                                                 "H", "I", "J", "0", "1", "2", "3",
                                                                 "4", "5", "6", "7", "8", "9"};

    CopyDataModel(settings::RunTime& rt, platform::Messages& messages);

    CopyDataModel(const CopyDataModel&) = delete;
    CopyDataModel& operator=(const CopyDataModel&) = delete;

    // Components.
    model::Form form;
    model::Rect leftFrame; // frame around the left part
    model::Label fromLabel;
    model::ComboBox fromDeviceBox;
    model::Label toLabel;
    model::ComboBox toDeviceBox;
    model::CheckBox chkBoxDelData;
    model::Label adjustFactorLabel;
    model::EditField edAdjFactor;
    model::Button btnCopy;
    model::Button btnDone;
    model::Button btnCancel;

    // State of the copy under way.
    double adjFactor = 1.0;
    char fromCode = 0;
    char toCode = 0;
    // Target names of the log files the last Copy wrote, in order.
    std::vector<std::string> filesCopied;

    // The main window hands over its AppDir (ending in '/') before every
    // showing.
    void SetAppDir(std::string appDir) { appDir_ = std::move(appDir); }

    void FormActivate();
    void FormDeactivate();

    void btnCopyClick();

  private:
    platform::Messages& messages_;
    std::string appDir_;
};

// kestrano copy FROM TO [--factor F] [--move]: the dialog's Copy with FROM
// and TO selected, F in the factor field (default 1) and --move ticking
// "Delete old data source?".
int RunCopyCommand(const std::vector<std::string>& args, const std::string& appDir,
                   std::ostream& out, std::ostream& err);

} // namespace kestrano::tools
