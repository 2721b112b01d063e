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
template <class T> Trimmed<T> TrimmedOnOk(T& value) {
    return {value};
}

// Each control beside the setting it shows, in the order Ok takes them back
// (a field that does not convert stops Ok there).
template <class S, class Visit> void EachSetting(OptionsModel& m, S& s, Visit&& visit) {
    visit(m.edSmFactor, s.smoothing);
    visit(m.edclFactor, s.clipping);

    visit(m.edMskChMxClr, s.mxClearChartsHour);
    visit(m.edMskChMxStart, s.mxStartTime);
    visit(m.edMskChMxEnd, s.mxEndTime);
    visit(m.chkBoxMxAuto, s.mxAuto);
    visit(m.edMxMax, s.mxMaximum);
    visit(m.edMxMin, s.mxMinimum);

    visit(m.edMskChFxClr, s.fxClearChartsHour);
    visit(m.edMskChFxStart, s.fxStartTime);
    visit(m.edMskChFxEnd, s.fxEndTime);
    visit(m.chkBoxFXAuto, s.fxAuto);
    visit(m.edFxMax, s.fxMaximum);
    visit(m.edFxMin, s.fxMinimum);

    visit(m.chkBoxLogEnabled, s.loggingEnabled);
    visit(m.chkBxAvgLog, s.avgDayLogs);
    visit(m.chkBxAvgStats, s.avgDayStats);
    visit(m.chkBxPriorLog, s.priorDayLogs);
    visit(m.chkBxPriorStats, s.priorDayStats);

    visit(m.edTstFileName, s.fileName);
    visit(m.edMskFileIntvl, s.fileInterval);

    visit(m.edMskCommPort, s.matePort);
    visit(m.edMateDevice, s.mateDevice);
    visit(m.chkBoxMateDtr, s.mateDtr);
    visit(m.chkBoxMateRts, s.mateRts);
    visit(m.chkBoxControlEnabled, s.controlEnabled);
    visit(m.grpFxModeTable, s.fxModeTable);

    visit(m.chkBoxSgEnabled, s.sgEnabled);
    visit(m.edSgIpAddr, s.sgHost);
    visit(m.edSgPort, s.sgPort);
    visit(m.edUserId, s.sgUser);
    // Shown only through the password character; taken back as it is.
    visit(m.edPassword, s.sgPassword);
    visit(m.edMskBaseVarId, s.sgBaseVariable);

    visit(m.chkBoxMqttEnabled, s.mqttEnabled);
    visit(m.edMqttHost, s.mqttHost);
    visit(m.edMqttPort, s.mqttPort);
    visit(m.edMqttUser, s.mqttUser);
    visit(m.edMqttPassword, s.mqttPassword);
    visit(m.edMqttPrefix, s.mqttTopicPrefix);
    visit(m.edMqttDiscoveryPrefix, s.mqttDiscoveryPrefix);
    visit(m.chkBoxMqttTls, s.mqttTls);

    visit(m.chkBoxMate3Enabled, s.mate3Enabled);
    visit(m.edMate3Host, TrimmedOnOk(s.mate3Host));
    visit(m.edMate3Port, s.mate3Port);
    visit(m.edMate3Unit, s.mate3Unit);

    visit(m.chkBoxWebEnabled, s.webEnabled);
    visit(m.edWebBind, TrimmedOnOk(s.webBind));
    visit(m.edWebPort, s.webPort);
    visit(m.edWebToken, s.webToken);
}

// Open: the setting into its control.
struct Show {
    void operator()(model::EditField& f, const double& v) const { f.text = text::FloatText(v); }
    void operator()(model::EditField& f, const int& v) const { f.text = text::IntText(v); }
    void operator()(model::EditField& f, const std::string& v) const { f.text = v; }
    void operator()(model::EditField& f, Trimmed<const std::string> v) const { f.text = v.value; }
    void operator()(model::CheckBox& c, const bool& v) const { c.checked = v; }
    void operator()(model::RadioGroup& r, const acquisition::FxModeTable& v) const {
        r.itemIndex = v == acquisition::FxModeTable::Classic ? 1 : 0;
    }
};

// Ok: the control back into its setting.
struct Take {
    void operator()(const model::EditField& f, double& v) const { v = text::StrToFloat(f.text); }
    void operator()(const model::EditField& f, int& v) const { v = text::StrToInt(f.text); }
    void operator()(const model::EditField& f, std::string& v) const { v = f.text; }
    void operator()(const model::EditField& f, Trimmed<std::string> v) const {
        v.value = text::Trim(f.text);
    }
    void operator()(const model::CheckBox& c, bool& v) const { v = c.checked; }
    void operator()(const model::RadioGroup& r, acquisition::FxModeTable& v) const {
        v = r.itemIndex == 1 ? acquisition::FxModeTable::Classic : acquisition::FxModeTable::V330;
    }
};

// True when `prefix`'s components start `path`'s.
bool StartsWithComponents(const std::filesystem::path& prefix, const std::filesystem::path& path) {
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
    const fs::path file = fs::path(path).lexically_normal();
    if (dir.empty())
        return file.generic_string();
    const fs::path base = fs::path(dir).lexically_normal();
    if (file.is_absolute() != base.is_absolute() || !StartsWithComponents(base, file))
        return file.generic_string();
    const fs::path rel = file.lexically_relative(base);
    // The folder itself is no file name.
    if (rel.empty() || rel == ".")
        return file.generic_string();
    return rel.generic_string();
}

OptionsModel::OptionsModel() {
    form.name = "dlgOpts";
    form.caption = "Tabbed Notebook Dialog";
    form.bounds = model::Rect{0, 0, 297, 300};

    pageControl.tabs = {"General",  "Charts", "Logging", "TestFile", "MATE",
                        "Stargate", "MQTT",   "Web",     "MATE3"};

    btnOK.caption = "OK";
    btnOK.isDefault = true;
    btnOK.modalResult = model::ModalResult::Ok;
    btnCancel.caption = "Cancel";
    btnCancel.isCancel = true;
    btnCancel.modalResult = model::ModalResult::Cancel;
    btnHelp.caption = "&Help";

    grpRadMode.caption = "Operational Mode";
    grpRadMode.items = {"SingleLine Test", "File Test", "Normal"};
    grpRadMode.itemIndex = 2;

    grpFxCharts = Group("FX charts");
    edMskChFxClr = ArrowField("Clear Chart at", 0, 23);
    edMskChFxStart = ArrowField("Start Chart at", 0, 23);
    edMskChFxEnd = ArrowField(" and End at", 0, 23);
    edMskChFxEnd.digitsOnly = true;
    edMskChFxEnd.maxLength = 2;
    lblFxRange = Text("Range:");
    chkBoxFXAuto = Check("Auto");
    lblFxDash = Text("-");
    lblFxNote = Text("entries are in whole hours");

    grpMxCharts = Group("MX charts");
    edMskChMxClr = ArrowField("Clear Chart at", 0, 23);
    edMskChMxStart = ArrowField("Start Chart at", 0, 23);
    edMskChMxEnd = ArrowField(" and End at", 0, 23);
    lblMxRange = Text("Range:");
    chkBoxMxAuto = Check("Auto");
    lblMxDash = Text("-");
    lblMxNote = Text("entries are in whole hours");

    lblHoursNote = Text("note: 0 corresponds to midnight, 6 to 6 am, 12 to noon, 18 to 6 pm");
    edSmFactor = Field("Smoothing Factor: 0.00 to 0.99");
    edclFactor = Field("Clipping Factor: 10% typical");
    lblPercent = Text("%");
    lblUpdateNote = Text("note: charts are updated at 1st second of each minute");

    chkBoxLogEnabled = Check("Enabled");
    grpPriorDay = Group("Viewing prior day");
    chkBxPriorLog = Check("enable Logging");
    chkBxPriorStats = Check("collect Statistics");
    grpAvgDay = Group("Viewing Average Day");
    chkBxAvgLog = Check("enable Logging");
    chkBxAvgStats = Check("collect Statistics");

    edTstFileName = Field("Test File Name");
    btnBrouse.caption = "...";
    btnBrouse.hint = "brouse";
    edMskFileIntvl = ArrowField("Seconds between file reads", 0, 60);

    edMskCommPort = ArrowField("Comm port", 0, 100);
    edMateDevice = Field("Serial device (overrides port):");
    chkBoxMateDtr = Check("Raise DTR");
    chkBoxMateRts = Check("Raise RTS");
    chkBoxControlEnabled = Check("Send commands to the FX inverters");
    grpFxModeTable.caption = "FX mode table";
    grpFxModeTable.items = {"MATE 3.30 and later", "Classic (MATE before 3.30)"};
    grpFxModeTable.itemIndex = 0;

    chkBoxSgEnabled = Check("Enable Conecting");
    edSgIpAddr = Field("StarGate IP address:");
    edSgPort = Field("StarGate Port No.:");
    edUserId = Field("User Id:");
    edPassword = Field("Password:");
    edPassword.passwordChar = '*';
    edMskBaseVarId = ArrowField("Base Variable Id", 0, 100);

    chkBoxMqttEnabled = Check("Publish to an MQTT broker");
    edMqttHost = Field("Broker host:");
    edMqttPort = Field("Broker port:");
    edMqttUser = Field("User name:");
    edMqttPassword = Field("Password:");
    edMqttPassword.passwordChar = '*';
    edMqttPrefix = Field("Topic prefix:");
    edMqttDiscoveryPrefix = Field("Discovery prefix:");
    chkBoxMqttTls = Check("Use TLS");

    chkBoxMate3Enabled = Check("Read a MATE3 over Modbus TCP");
    edMate3Host = Field("MATE3 address:");
    edMate3Port = Field("Modbus port:");
    edMate3Unit = Field("Unit id:");

    chkBoxWebEnabled = Check("Serve the web dashboard");
    edWebBind = Field("Listen on address:");
    edWebPort = Field("Port:");
    edWebToken = Field("Token:");
    edWebToken.passwordChar = '*';
}

void OptionsModel::Open(const settings::RunTime& rt, const OptionsHost& host) {
    const int item = host.ModeItem();
    if (item >= 0 && item < static_cast<int>(grpRadMode.items.size()))
        grpRadMode.itemIndex = item;
    openedItem_ = grpRadMode.itemIndex;

    EachSetting(*this, rt.settings, Show{});

    appDir = rt.appDir;
    modalResult = model::ModalResult::None;
}

void OptionsModel::FormActivate() {
    ReadDialogGeometry(form, appDir);
    chkBoxFXAutoClick();
    chkBoxMxAutoClick();
}

void OptionsModel::FormDeactivate() {
    WriteDialogGeometry(form, appDir);
}

void OptionsModel::chkBoxFXAutoClick() {
    edFxMin.enabled = !chkBoxFXAuto.checked;
    edFxMax.enabled = !chkBoxFXAuto.checked;
}

void OptionsModel::chkBoxMxAutoClick() {
    edMxMin.enabled = !chkBoxMxAuto.checked;
    edMxMax.enabled = !chkBoxMxAuto.checked;
}

void OptionsModel::btnBrouseClick(const std::string& chosenPath) {
    if (chosenPath.empty())
        return;
    edTstFileName.text = PathRelativeTo(appDir, chosenPath);
}

std::string OptionsModel::HelpText() {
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
    modalResult = model::ModalResult::Cancel;
}

void OptionsModel::Ok(settings::RunTime& rt, OptionsHost& host) {
    modalResult = model::ModalResult::Ok;
    // The new source starts with the file, interval and port set before
    // this confirmation.
    if (grpRadMode.itemIndex != openedItem_)
        host.ChangeMode(grpRadMode.itemIndex);

    EachSetting(*this, rt.settings, Take{});
    host.SaveSettings();
}

} // namespace kestrano::dialogs
