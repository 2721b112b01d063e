#pragma once
// The options dialog: every general setting on seven tabs. The main window
// fills it (Open), shows it modally and, on OK, lets it change the mode and
// take the values back (Ok). Cancel changes nothing.

#include "model/Components.h"
#include "model/Controls.h"
#include "settings/Settings.h"

#include <string>

namespace kestrano::dialogs {

// What the dialog needs of the main window.
class OptionsHost {
  public:
    virtual ~OptionsHost() = default;
    // Radio item of the running mode: 0 single line, 1 data file, 2 serial;
    // -1 when no mode is set.
    virtual int ModeItem() const = 0;
    // Stops the source, clears the three mode flags, sets the one of `item`
    // and starts the new source.
    virtual void ChangeMode(int item) = 0;
    // Writes the main window's geometry and every general setting.
    virtual void SaveSettings() = 0;
};

// `path` relative to `dir` when it lies inside it, else `path` itself (both
// taken lexically, "." and ".." resolved). Used for the test file name, which
// the program reads relative to its own folder.
std::string PathRelativeTo(const std::string& dir, const std::string& path);

class OptionsModel {
  public:
    OptionsModel();

    // Fills the controls from `rt` and selects the radio item of the host's
    // mode; with no mode the radio keeps the item it had.
    void Open(const settings::RunTime& rt, const OptionsHost& host);

    void FormActivate();
    void FormDeactivate();
    void chkBoxFXAutoClick();
    void chkBoxMxAutoClick();
    // The desktop's file chooser hands in the chosen file; an empty path
    // (chooser cancelled) leaves the field as it is.
    void btnBrouseClick(const std::string& chosenPath);
    // Plain text for the "&Help" button, one paragraph per tab.
    static std::string HelpText();

    void Cancel();
    // Changes the mode if another radio item was chosen, then takes every
    // value back into rt.settings and saves. A number field that does not
    // convert throws ConvertError there: earlier values are taken, later
    // ones and the save are not.
    void Ok(settings::RunTime& rt, OptionsHost& host);

    // The application folder, set by Open; locates the settings file for the
    // dialog's own geometry.
    std::string appDir;
    model::ModalResult modalResult = model::ModalResult::None;

    model::Form form;
    model::PageControl pageControl;
    model::Button btnOK;
    model::Button btnCancel;
    model::Button btnHelp;

    // "General"
    model::RadioGroup grpRadMode;

    // "Charts", group "FX charts"
    model::Control grpFxCharts;
    model::EditField edMskChFxClr;
    model::EditField edMskChFxStart;
    model::EditField edMskChFxEnd;
    model::Label lblFxRange;
    model::CheckBox chkBoxFXAuto;
    model::EditField edFxMin;
    model::Label lblFxDash;
    model::EditField edFxMax;
    model::Label lblFxNote;

    // "Charts", group "MX charts"
    model::Control grpMxCharts;
    model::EditField edMskChMxClr;
    model::EditField edMskChMxStart;
    model::EditField edMskChMxEnd;
    model::Label lblMxRange;
    model::CheckBox chkBoxMxAuto;
    model::EditField edMxMin;
    model::Label lblMxDash;
    model::EditField edMxMax;
    model::Label lblMxNote;

    // "Charts", filter
    model::Label lblHoursNote;
    model::EditField edSmFactor;
    model::EditField edclFactor;
    model::Label lblPercent;
    model::Label lblUpdateNote;

    // "Logging"
    model::CheckBox chkBoxLogEnabled;
    model::Control grpPriorDay;
    model::CheckBox chkBxPriorLog;
    model::CheckBox chkBxPriorStats;
    model::Control grpAvgDay;
    model::CheckBox chkBxAvgLog;
    model::CheckBox chkBxAvgStats;

    // "TestFile"
    model::EditField edTstFileName;
    model::Button btnBrouse;
    model::EditField edMskFileIntvl;

    // "MATE"
    model::EditField edMskCommPort;
    model::EditField edMateDevice;
    model::CheckBox chkBoxMateDtr;
    model::CheckBox chkBoxMateRts;
    model::CheckBox chkBoxControlEnabled;
    // The FX mode tables of the MATE's firmware: item 0 for 3.30 and later,
    // item 1 for the classic ones of older MATEs.
    model::RadioGroup grpFxModeTable;

    // "Stargate"
    model::CheckBox chkBoxSgEnabled;
    model::EditField edSgIpAddr;
    model::EditField edSgPort;
    model::EditField edUserId;
    model::EditField edPassword;
    model::EditField edMskBaseVarId;

    // "MQTT"
    model::CheckBox chkBoxMqttEnabled;
    model::EditField edMqttHost;
    model::EditField edMqttPort;
    model::EditField edMqttUser;
    model::EditField edMqttPassword;
    model::EditField edMqttPrefix;
    model::EditField edMqttDiscoveryPrefix;
    model::CheckBox chkBoxMqttTls;

    // "MATE3"
    model::CheckBox chkBoxMate3Enabled;
    model::EditField edMate3Host;
    model::EditField edMate3Port;
    model::EditField edMate3Unit;

    // "Web"
    model::CheckBox chkBoxWebEnabled;
    model::EditField edWebBind;
    model::EditField edWebPort;
    model::EditField edWebToken;

  private:
    int openedItem_ = 2; // the radio item selected when the dialog was opened
};

} // namespace kestrano::dialogs
