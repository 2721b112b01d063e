#pragma once
// The options dialog: every general setting on seven tabs. The main window
// fills it (Open), shows it modally and, on OK, lets it change the mode and
// take the values back (Ok). Cancel changes nothing.

#include "model/Components.h"
#include "model/Controls.h"
#include "settings/Settings.h"

#include <string>

namespace kestrano {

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
    void Open(const RunTime& rt, const OptionsHost& host);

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
    void Ok(RunTime& rt, OptionsHost& host);

    // The application folder, set by Open; locates the settings file for the
    // dialog's own geometry.
    std::string appDir;
    ui::ModalResult modalResult = ui::ModalResult::None;

    ui::Form form;
    ui::PageControl pageControl;
    ui::Button btnOK;
    ui::Button btnCancel;
    ui::Button btnHelp;

    // "General"
    ui::RadioGroup grpRadMode;

    // "Charts", group "FX charts"
    ui::Control grpFxCharts;
    ui::EditField edMskChFxClr;
    ui::EditField edMskChFxStart;
    ui::EditField edMskChFxEnd;
    ui::Label lblFxRange;
    ui::CheckBox chkBoxFXAuto;
    ui::EditField edFxMin;
    ui::Label lblFxDash;
    ui::EditField edFxMax;
    ui::Label lblFxNote;

    // "Charts", group "MX charts"
    ui::Control grpMxCharts;
    ui::EditField edMskChMxClr;
    ui::EditField edMskChMxStart;
    ui::EditField edMskChMxEnd;
    ui::Label lblMxRange;
    ui::CheckBox chkBoxMxAuto;
    ui::EditField edMxMin;
    ui::Label lblMxDash;
    ui::EditField edMxMax;
    ui::Label lblMxNote;

    // "Charts", filter
    ui::Label lblHoursNote;
    ui::EditField edSmFactor;
    ui::EditField edclFactor;
    ui::Label lblPercent;
    ui::Label lblUpdateNote;

    // "Logging"
    ui::CheckBox chkBoxLogEnabled;
    ui::Control grpPriorDay;
    ui::CheckBox chkBxPriorLog;
    ui::CheckBox chkBxPriorStats;
    ui::Control grpAvgDay;
    ui::CheckBox chkBxAvgLog;
    ui::CheckBox chkBxAvgStats;

    // "TestFile"
    ui::EditField edTstFileName;
    ui::Button btnBrouse;
    ui::EditField edMskFileIntvl;

    // "MATE"
    ui::EditField edMskCommPort;
    ui::EditField edMateDevice;
    ui::CheckBox chkBoxMateDtr;
    ui::CheckBox chkBoxMateRts;
    ui::CheckBox chkBoxControlEnabled;
    // The FX mode tables of the MATE's firmware: item 0 for 3.30 and later,
    // item 1 for the classic ones of older MATEs.
    ui::RadioGroup grpFxModeTable;

    // "Stargate"
    ui::CheckBox chkBoxSgEnabled;
    ui::EditField edSgIpAddr;
    ui::EditField edSgPort;
    ui::EditField edUserId;
    ui::EditField edPassword;
    ui::EditField edMskBaseVarId;

    // "MQTT"
    ui::CheckBox chkBoxMqttEnabled;
    ui::EditField edMqttHost;
    ui::EditField edMqttPort;
    ui::EditField edMqttUser;
    ui::EditField edMqttPassword;
    ui::EditField edMqttPrefix;
    ui::EditField edMqttDiscoveryPrefix;
    ui::CheckBox chkBoxMqttTls;

    // "MATE3"
    ui::CheckBox chkBoxMate3Enabled;
    ui::EditField edMate3Host;
    ui::EditField edMate3Port;
    ui::EditField edMate3Unit;

    // "Web"
    ui::CheckBox chkBoxWebEnabled;
    ui::EditField edWebBind;
    ui::EditField edWebPort;
    ui::EditField edWebToken;

  private:
    int openedItem_ = 2; // the radio item selected when the dialog was opened
};

} // namespace kestrano
