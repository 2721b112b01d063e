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
    // A chart range set to Auto greys its minimum and maximum out.
    void EnableFxRangeUnlessAuto();
    void EnableMxRangeUnlessAuto();
    // The desktop's file chooser hands in the chosen file; an empty path
    // (chooser cancelled) leaves the field as it is.
    void TakeChosenTestFile(const std::string& chosenPath);
    // Plain text for the "&Help" button, one paragraph per tab.
    static std::string HelpText();

    void Cancel();
    // Changes the mode if another radio item was chosen, then takes every
    // value back into rt.settings and saves. A number field that does not
    // convert throws ConvertError there: earlier values are taken, later
    // ones and the save are not.
    void Ok(settings::RunTime& rt, OptionsHost& host);

    // The application folder, set by Open; locates the settings file for the
    // dialog's own geometry and is where the file chooser starts.
    std::string appDir;
    model::ModalResult modalResult = model::ModalResult::None;

    model::Form form;
    model::PageControl pageControl;
    model::Button okButton;
    model::Button cancelButton;
    model::Button helpButton;

    // "General"
    model::RadioGroup modeGroup;

    // "Charts", group "FX charts"
    model::Control fxChartsGroup;
    model::EditField fxClearChartsHour;
    model::EditField fxStartTime;
    model::EditField fxEndTime;
    model::Label fxRangeLabel;
    model::CheckBox fxAuto;
    model::EditField fxMinimum;
    model::Label fxDashLabel;
    model::EditField fxMaximum;
    model::Label fxHoursLabel;

    // "Charts", group "MX charts"
    model::Control mxChartsGroup;
    model::EditField mxClearChartsHour;
    model::EditField mxStartTime;
    model::EditField mxEndTime;
    model::Label mxRangeLabel;
    model::CheckBox mxAuto;
    model::EditField mxMinimum;
    model::Label mxDashLabel;
    model::EditField mxMaximum;
    model::Label mxHoursLabel;

    // "Charts", filter
    model::Label midnightNoteLabel;
    model::EditField smoothing;
    model::EditField clipping;
    model::Label percentLabel;
    model::Label updateNoteLabel;

    // "Logging"
    model::CheckBox loggingEnabled;
    model::Control priorDayGroup;
    model::CheckBox priorDayLogs;
    model::CheckBox priorDayStats;
    model::Control avgDayGroup;
    model::CheckBox avgDayLogs;
    model::CheckBox avgDayStats;

    // "TestFile"
    model::EditField fileName;
    model::Button browseButton;
    model::EditField fileInterval;

    // "MATE"
    model::EditField matePort;
    model::EditField mateDevice;
    model::CheckBox mateDtr;
    model::CheckBox mateRts;
    model::CheckBox controlEnabled;
    // The FX mode tables of the MATE's firmware: item 0 for 3.30 and later,
    // item 1 for the classic ones of older MATEs.
    model::RadioGroup fxModeTable;

    // "Stargate"
    model::CheckBox sgEnabled;
    model::EditField sgHost;
    model::EditField sgPort;
    model::EditField sgUser;
    model::EditField sgPassword;
    model::EditField sgBaseVariable;

    // "MQTT"
    model::CheckBox mqttEnabled;
    model::EditField mqttHost;
    model::EditField mqttPort;
    model::EditField mqttUser;
    model::EditField mqttPassword;
    model::EditField mqttTopicPrefix;
    model::EditField mqttDiscoveryPrefix;
    model::CheckBox mqttTls;

    // "MATE3"
    model::CheckBox mate3Enabled;
    model::EditField mate3Host;
    model::EditField mate3Port;
    model::EditField mate3Unit;

    // "Web"
    model::CheckBox webEnabled;
    model::EditField webBind;
    model::EditField webPort;
    model::EditField webToken;

  private:
    int openedItem_ = 2; // the radio item selected when the dialog was opened
};

} // namespace kestrano::dialogs
