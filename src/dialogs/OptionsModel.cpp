/*
 * Carries settings into dialog controls and back through a single list of pairs, EachSetting,
 * which runs with Show on opening and with Take on OK. The constructor gives the controls their
 * captions and limits, Open loads the values and remembers the selected mode, and Ok compares the
 * radio with that mode before it takes anything back. Open has to come before activation, because
 * it supplies the folder from which the stored place is found and the test file name is shortened.
 */
#include "dialogs/OptionsModel.h"

#include "dialogs/DialogGeometry.h"
#include "text/Text.h"

#include <filesystem>

namespace kestrano::dialogs {

namespace {

model::EditField Field(std::string caption) {
    model::EditField f;
    f.caption = std::move(caption);
    return f;
}

// The limits are recorded on the control; Show and Take work on its text alone, so changing a
// limit here affects neither of them.
model::EditField ArrowField(std::string caption, int minValue, int maxValue) {
    model::EditField f = Field(std::move(caption));
    f.hasArrows = true;
    f.minValue = minValue;
    f.maxValue = maxValue;
    return f;
}

model::CheckBox Check(std::string caption) {
    model::CheckBox c;
    c.caption = std::move(caption);
    return c;
}

model::Label Text(std::string text) {
    model::Label l;
    l.text = std::move(text);
    return l;
}

model::Control Group(std::string caption) {
    model::Control g;
    g.caption = std::move(caption);
    return g;
}

// A field whose text Ok takes back without surrounding blanks.
template <class T> struct Trimmed { T& value; };
// Wraps a reference, not a copy, so Take can assign through it. T follows the constness of the
// setting: Open passes const settings and gets Trimmed<const std::string>, which matches Show,
// while Ok gets Trimmed<std::string>, which matches Take.
template <class T> Trimmed<T> TrimmedOnOk(T& value) {
    return {value};
}

// Each control beside the setting it shows, in the order Ok takes them back
// (a field that does not convert stops Ok there).
template <class S, class Visit> void EachSetting(OptionsModel& m, S& s, Visit&& visit) {
    // A new setting needs one line in this list to be both shown and taken back. Its type must
    // have an overload in Show and in Take; Take binds mutable references, so a number has to be
    // exactly an int or a double, otherwise the call does not compile.
    visit(m.smoothing, s.smoothing);
    visit(m.clipping, s.clipping);

    visit(m.mxClearChartsHour, s.mxClearChartsHour);
    visit(m.mxStartTime, s.mxStartTime);
    visit(m.mxEndTime, s.mxEndTime);
    visit(m.mxAuto, s.mxAuto);
    visit(m.mxMaximum, s.mxMaximum);
    visit(m.mxMinimum, s.mxMinimum);

    visit(m.fxClearChartsHour, s.fxClearChartsHour);
    visit(m.fxStartTime, s.fxStartTime);
    visit(m.fxEndTime, s.fxEndTime);
    visit(m.fxAuto, s.fxAuto);
    visit(m.fxMaximum, s.fxMaximum);
    visit(m.fxMinimum, s.fxMinimum);

    visit(m.loggingEnabled, s.loggingEnabled);
    visit(m.avgDayLogs, s.avgDayLogs);
    visit(m.avgDayStats, s.avgDayStats);
    visit(m.priorDayLogs, s.priorDayLogs);
    visit(m.priorDayStats, s.priorDayStats);

    visit(m.fileName, s.fileName);
    visit(m.fileInterval, s.fileInterval);

    visit(m.matePort, s.matePort);
    visit(m.mateDevice, s.mateDevice);
    visit(m.mateDtr, s.mateDtr);
    visit(m.mateRts, s.mateRts);
    visit(m.controlEnabled, s.controlEnabled);
    visit(m.fxModeTable, s.fxModeTable);

    visit(m.sgEnabled, s.sgEnabled);
    visit(m.sgHost, s.sgHost);
    visit(m.sgPort, s.sgPort);
    visit(m.sgUser, s.sgUser);
    // Shown only through the password character; taken back as it is.
    visit(m.sgPassword, s.sgPassword);
    visit(m.sgBaseVariable, s.sgBaseVariable);

    visit(m.mqttEnabled, s.mqttEnabled);
    visit(m.mqttHost, s.mqttHost);
    visit(m.mqttPort, s.mqttPort);
    visit(m.mqttUser, s.mqttUser);
    visit(m.mqttPassword, s.mqttPassword);
    visit(m.mqttTopicPrefix, s.mqttTopicPrefix);
    visit(m.mqttDiscoveryPrefix, s.mqttDiscoveryPrefix);
    visit(m.mqttTls, s.mqttTls);

    visit(m.mate3Enabled, s.mate3Enabled);
    // A typed " localhost " is stored as "localhost"; opening the dialog shows the stored text
    // unchanged.
    visit(m.mate3Host, TrimmedOnOk(s.mate3Host));
    visit(m.mate3Port, s.mate3Port);
    visit(m.mate3Unit, s.mate3Unit);

    visit(m.webEnabled, s.webEnabled);
    visit(m.webBind, TrimmedOnOk(s.webBind));
    visit(m.webPort, s.webPort);
    visit(m.webToken, s.webToken);
}

// Open: the setting into its control.
struct Show {
    // FloatText and IntText have to write what StrToFloat and StrToInt can read, or OK on an
    // untouched dialog would fail to convert its own text.
    void operator()(model::EditField& f, const double& v) const { f.text = text::FloatText(v); }
    void operator()(model::EditField& f, const int& v) const { f.text = text::IntText(v); }
    void operator()(model::EditField& f, const std::string& v) const { f.text = v; }
    void operator()(model::EditField& f, Trimmed<const std::string> v) const { f.text = v.value; }
    void operator()(model::CheckBox& c, const bool& v) const { c.checked = v; }
    void operator()(model::RadioGroup& r, const acquisition::FxModeTable& v) const {
        // The numbers are positions in fxModeTable.items, so reordering those captions means
        // changing this line and its counterpart in Take.
        r.itemIndex = v == acquisition::FxModeTable::Classic ? 1 : 0;
    }
};

// Ok: the control back into its setting.
struct Take {
    // If the conversion throws, the assignment does not happen and the setting keeps its former
    // value.
    void operator()(const model::EditField& f, double& v) const { v = text::StrToFloat(f.text); }
    void operator()(const model::EditField& f, int& v) const { v = text::StrToInt(f.text); }
    void operator()(const model::EditField& f, std::string& v) const { v = f.text; }
    void operator()(const model::EditField& f, Trimmed<std::string> v) const {
        v.value = text::Trim(f.text);
    }
    void operator()(const model::CheckBox& c, bool& v) const { v = c.checked; }
    void operator()(const model::RadioGroup& r, acquisition::FxModeTable& v) const {
        // Item 1 gives Classic; another index, including one that stands for no selection, gives
        // V330.
        v = r.itemIndex == 1 ? acquisition::FxModeTable::Classic : acquisition::FxModeTable::V330;
    }
};

// True when `prefix`'s components start `path`'s.
bool StartsWithComponents(const std::filesystem::path& prefix, const std::filesystem::path& path) {
    // Whole components are compared, not characters: "/opt/app" does not start
    // "/opt/apples/t.txt", because "app" differs from "apples". A prefix longer than the path
    // fails as soon as the path runs out, while two equal paths pass and are left to the caller.
    auto p = path.begin();
    for (const auto& part : prefix) {
        if (part.empty())
            continue; // the trailing separator of a folder name
        if (p == path.end() || *p != part)
            return false;
        ++p;
    }
    return true;
}

} // namespace

std::string PathRelativeTo(const std::string& dir, const std::string& path) {
    namespace fs = std::filesystem;
    // Normalised before the comparison, so that "/opt/app/../t.txt" counts as "/opt/t.txt" and is
    // not mistaken for a file inside "/opt/app".
    const fs::path file = fs::path(path).lexically_normal();
    if (dir.empty())
        return file.generic_string();
    const fs::path base = fs::path(dir).lexically_normal();
    // A file outside the folder, such as "/data/t.txt" for "/opt/app", keeps its own path instead
    // of one that climbs out with "..". A relative and an absolute path cannot be related by their
    // text alone, so they are treated the same way.
    if (file.is_absolute() != base.is_absolute() || !StartsWithComponents(base, file))
        return file.generic_string();
    const fs::path rel = file.lexically_relative(base);
    // The folder itself is no file name.
    if (rel.empty() || rel == ".")
        return file.generic_string();
    return rel.generic_string();
}

OptionsModel::OptionsModel() {
    // The stored place is filed under this name; with another name the dialog would no longer find
    // it and would open at 0, 0.
    form.name = "dlgOpts";
    form.caption = "Tabbed Notebook Dialog";
    form.bounds = model::Rect{0, 0, 297, 300};

    pageControl.tabs = {"General",  "Charts", "Logging", "TestFile", "MATE",
                        "Stargate", "MQTT",   "Web",     "MATE3"};

    okButton.caption = "OK";
    okButton.isDefault = true;
    okButton.modalResult = model::ModalResult::Ok;
    cancelButton.caption = "Cancel";
    cancelButton.isCancel = true;
    cancelButton.modalResult = model::ModalResult::Cancel;
    helpButton.caption = "&Help";

    modeGroup.caption = "Operational Mode";
    // The positions are the item numbers that ModeItem returns and ChangeMode receives, so the
    // order is part of the agreement with the host. Index 2 matches the initial value of
    // openedItem_.
    modeGroup.items = {"SingleLine Test", "File Test", "Normal"};
    modeGroup.itemIndex = 2;

    fxChartsGroup = Group("FX charts");
    fxClearChartsHour = ArrowField("Clear Chart at", 0, 23);
    fxStartTime = ArrowField("Start Chart at", 0, 23);
    fxEndTime = ArrowField(" and End at", 0, 23);
    fxEndTime.digitsOnly = true;
    fxEndTime.maxLength = 2;
    // fxMinimum and fxMaximum have no captions and are not set up here; they get their text from
    // Show and their enabled state from EnableFxRangeUnlessAuto. The MX pair works the same way.
    fxRangeLabel = Text("Range:");
    fxAuto = Check("Auto");
    fxDashLabel = Text("-");
    fxHoursLabel = Text("entries are in whole hours");

    mxChartsGroup = Group("MX charts");
    mxClearChartsHour = ArrowField("Clear Chart at", 0, 23);
    mxStartTime = ArrowField("Start Chart at", 0, 23);
    mxEndTime = ArrowField(" and End at", 0, 23);
    mxRangeLabel = Text("Range:");
    mxAuto = Check("Auto");
    mxDashLabel = Text("-");
    mxHoursLabel = Text("entries are in whole hours");

    midnightNoteLabel = Text("note: 0 corresponds to midnight, 6 to 6 am, 12 to noon, 18 to 6 pm");
    smoothing = Field("Smoothing Factor: 0.00 to 0.99");
    clipping = Field("Clipping Factor: 10% typical");
    percentLabel = Text("%");
    updateNoteLabel = Text("note: charts are updated at 1st second of each minute");

    loggingEnabled = Check("Enabled");
    priorDayGroup = Group("Viewing prior day");
    priorDayLogs = Check("enable Logging");
    priorDayStats = Check("collect Statistics");
    avgDayGroup = Group("Viewing Average Day");
    avgDayLogs = Check("enable Logging");
    avgDayStats = Check("collect Statistics");

    fileName = Field("Test File Name");
    browseButton.caption = "...";
    browseButton.hint = "brouse";
    fileInterval = ArrowField("Seconds between file reads", 0, 60);

    matePort = ArrowField("Comm port", 0, 100);
    mateDevice = Field("Serial device (overrides port):");
    mateDtr = Check("Raise DTR");
    mateRts = Check("Raise RTS");
    controlEnabled = Check("Send commands to the FX inverters");
    fxModeTable.caption = "FX mode table";
    fxModeTable.items = {"MATE 3.30 and later", "Classic (MATE before 3.30)"};
    fxModeTable.itemIndex = 0;

    sgEnabled = Check("Enable Conecting");
    sgHost = Field("StarGate IP address:");
    sgPort = Field("StarGate Port No.:");
    sgUser = Field("User Id:");
    sgPassword = Field("Password:");
    sgPassword.passwordChar = '*';
    sgBaseVariable = ArrowField("Base Variable Id", 0, 100);

    mqttEnabled = Check("Publish to an MQTT broker");
    mqttHost = Field("Broker host:");
    mqttPort = Field("Broker port:");
    mqttUser = Field("User name:");
    mqttPassword = Field("Password:");
    mqttPassword.passwordChar = '*';
    mqttTopicPrefix = Field("Topic prefix:");
    mqttDiscoveryPrefix = Field("Discovery prefix:");
    mqttTls = Check("Use TLS");

    mate3Enabled = Check("Read a MATE3 over Modbus TCP");
    mate3Host = Field("MATE3 address:");
    mate3Port = Field("Modbus port:");
    mate3Unit = Field("Unit id:");

    webEnabled = Check("Serve the web dashboard");
    webBind = Field("Listen on address:");
    webPort = Field("Port:");
    webToken = Field("Token:");
    webToken.passwordChar = '*';
}

void OptionsModel::Open(const settings::RunTime& rt, const OptionsHost& host) {
    const int item = host.ModeItem();
    // Rejects the -1 of a host without a mode as well as an index past the last item, either of
    // which would leave the radio pointing at no caption.
    if (item >= 0 && item < static_cast<int>(modeGroup.items.size()))
        modeGroup.itemIndex = item;
    // Taken from the radio, not from the host's answer: if the host says -1 while item 2 is
    // selected, 2 is remembered, and OK with the radio untouched does not call ChangeMode.
    openedItem_ = modeGroup.itemIndex;

    EachSetting(*this, rt.settings, Show{});

    appDir = rt.appDir;
    // Clears the answer of an earlier showing, which would otherwise still read as Ok or Cancel.
    modalResult = model::ModalResult::None;
}

void OptionsModel::FormActivate() {
    ReadDialogGeometry(form, appDir);
    // Show sets the Auto boxes without touching the fields that depend on them, so their enabled
    // state is worked out again here from the loaded values.
    EnableFxRangeUnlessAuto();
    EnableMxRangeUnlessAuto();
}

void OptionsModel::FormDeactivate() {
    // Does not depend on modalResult: the dialog's place is kept after Cancel too, although the
    // edited settings are not.
    WriteDialogGeometry(form, appDir);
}

void OptionsModel::EnableFxRangeUnlessAuto() {
    // Only the enabled flag changes. The text stays, and Take reads it whether or not the field is
    // enabled, so a greyed-out limit still has to be a number when OK is pressed.
    fxMinimum.enabled = !fxAuto.checked;
    fxMaximum.enabled = !fxAuto.checked;
}

void OptionsModel::EnableMxRangeUnlessAuto() {
    mxMinimum.enabled = !mxAuto.checked;
    mxMaximum.enabled = !mxAuto.checked;
}

void OptionsModel::TakeChosenTestFile(const std::string& chosenPath) {
    if (chosenPath.empty())
        return;
    // With appDir "/opt/app", choosing "/opt/app/data/day.txt" puts "data/day.txt" in the field.
    // The setting itself follows only when Ok takes the field back.
    fileName.text = PathRelativeTo(appDir, chosenPath);
}

std::string OptionsModel::HelpText() {
    // Adjacent literals join into one string without anything between them, so each piece must end
    // with its own space or line break. The text quotes the captions of the modes and check boxes,
    // which have to be changed here along with the constructor.
    return "General: the operational mode. \"Normal\" reads the MATE over the serial line; "
           "\"File Test\" replays the test file; \"SingleLine Test\" feeds one fixed record. "
           "A new mode starts when you press OK, with the test file, interval and port that "
           "were set before.\n"
           "\n"
           "Charts: for FX and MX charts, the first and last hour plotted (0 is midnight, 23 "
           "the last hour of the day) and the vertical range; with Auto the range follows the "
           "values, otherwise it runs from the minimum to the maximum given. The smoothing "
           "factor sets how quickly the filtered values follow the readings; the clipping "
           "factor limits each filtered step to that percentage of the previous value. Both "
           "reach device windows opened from now on. The clear hours are kept but not acted "
           "on: charts are cleared at midnight.\n"
           "\n"
           "Logging: Enabled writes one log file per device and day into the logs folder. The "
           "prior day and average day viewers can write logs and collect statistics of their "
           "own when their boxes are checked.\n"
           "\n"
           "TestFile: the data file replayed by the file test, relative to the program's "
           "folder (\"...\" picks one), and the seconds between two of its records.\n"
           "\n"
           "MATE: the number of the serial port the MATE is connected to; a serial device "
           "name, when given, is used instead of the number. Raise DTR and Raise RTS keep "
           "those control lines of the port raised while it is open; the MATE's port takes "
           "its supply from DTR raised and RTS low, as they are unless you change them. The "
           "FX mode table is that of the MATE's firmware: 3.30 and later (Sell Enabled, Pass "
           "Thru, errors as FX Error) or the classic one of older MATEs.\n"
           "\n"
           "Stargate: when connecting is enabled, every minute the PV voltage and the three "
           "alarm flags are written to four StarGate variables starting at the base variable "
           "id, over telnet to the address and port given, logging in with the user id and "
           "password. The password is stored protected, never in plain text.\n"
           "\n"
           "MQTT: when publishing is enabled, every minute each device's values and the "
           "alarm flags are published to the MQTT broker at the host and port given, under "
           "the topic prefix, with Home Assistant's discovery (under the discovery prefix, "
           "homeassistant unless Home Assistant was set otherwise) so that the values and the "
           "day's energies appear there on their own; give each Kestrano on one broker a topic "
           "prefix of its own. User name and password are those of "
           "the broker (leave both empty for none); the password is stored protected. Use "
           "TLS for a broker that expects it (usually port 8883).\n"
           "\n"
           "Web: the dashboard (live values, charts, history, metrics) on the address and port "
           "given; 127.0.0.1 serves this machine only, 0.0.0.0 every network it is on. With a "
           "token, every page and request asks for it; the token is stored protected.\n"
           "\n"
           "MATE3: when enabled, a MATE3 or MATE3s at the address given is read over Modbus "
           "TCP (port 502, unit id 1 unless set otherwise) in place of the serial line, "
           "whatever the mode; SunSpec must be enabled on the MATE3. Its Modbus asks for no "
           "password, so keep it on the local network. Kestrano only reads.\n";
}

void OptionsModel::Cancel() {
    // There is nothing to undo: edits live in the controls until Ok, and the next Open overwrites
    // them from the settings.
    modalResult = model::ModalResult::Cancel;
}

void OptionsModel::Ok(settings::RunTime& rt, OptionsHost& host) {
    // Each confirmation needs its own Open, as openedItem_ is not updated here; a second Ok after
    // a mode change would call ChangeMode again for the same item.
    modalResult = model::ModalResult::Ok;
    // The new source starts with the file, interval and port set before
    // this confirmation.
    if (modeGroup.itemIndex != openedItem_)
        host.ChangeMode(modeGroup.itemIndex);

    EachSetting(*this, rt.settings, Take{});
    // Comes last so that the host saves the values just taken; a conversion that throws above
    // skips it.
    host.SaveSettings();
}

} // namespace kestrano::dialogs
