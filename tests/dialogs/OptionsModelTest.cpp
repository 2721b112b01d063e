/*
 * Tests the options dialog as a round trip: Open fills the fields from the settings, a test edits
 * them, and Ok takes them back and saves, or Cancel drops them. OptionsTest supplies a settings
 * file in a temporary folder, a reversible encoding for secrets and a FakeHost that records mode
 * changes and saves. kFields gives each value its edit, its reader and its expected text, so
 * several tests simply loop over it. Further tests cover the mode radio, the range fields that
 * Auto disables, relative file paths and the help text.
 */
#include "dialogs/OptionsModel.h"

#include "TempDir.h"
#include "settings/SecretStore.h"
#include "settings/Settings.h"
#include "text/Text.h"

#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

namespace kestrano::dialogs {
namespace {

using testing::ReadBytes;
using testing::TempDir;

// Seals by spelling the secret in hex: the same secret always gives the
// same entry, so two saves of the same settings give the same file.
class HexSecrets : public settings::SecretStore {
  public:
    // The first argument plays no part in the result. Each byte becomes two lowercase digits, high
    // half first: "s3" is 0x73 0x33 and gives "sealed:7333".
    std::string Protect(const std::string&, const std::string& secret) override {
        static const char* digits = "0123456789abcdef";
        std::string out = "sealed:";
        // The bytes are taken as unsigned because a negative char would make c >> 4 negative too,
        // and the index would fall before the digits.
        for (unsigned char c : secret) {
            out += digits[c >> 4];
            out += digits[c & 15];
        }
        return out;
    }
    std::optional<std::string> Reveal(const std::string&, const std::string& stored) override {
        // An entry without the prefix did not come from Protect and yields no secret at all. That
        // differs from an empty secret, which is stored as the bare prefix and comes back as an
        // empty string.
        if (stored.rfind("sealed:", 0) != 0)
            return std::nullopt;
        std::string out;
        // Starts behind the seven characters of the prefix and takes two digits a step; the bound
        // leaves out an odd last digit. For "sealed:7333" i is 7 and then 9, giving 0x73 and 0x33,
        // which is "s3".
        for (std::size_t i = 7; i + 1 < stored.size(); i += 2)
            out += static_cast<char>(std::stoi(stored.substr(i, 2), nullptr, 16));
        return out;
    }
};

// The main window as the dialog sees it: the mode from the flags, a mode
// change that notes what the new source would start with, and a real save.
class FakeHost : public OptionsHost {
  public:
    // Only a reference is kept, so the run-time state must outlive the host, and the host sees at
    // once whatever the dialog writes into the settings.
    explicit FakeHost(settings::RunTime& rt) : rt_(rt) {}

    // The flags are tried in radio order and the first one set wins. With none set the result is
    // -1, which is no item of the radio.
    int ModeItem() const override {
        if (rt_.settings.singleLine)
            return 0;
        if (rt_.settings.file)
            return 1;
        if (rt_.settings.stream)
            return 2;
        return -1;
    }
    // The copies are taken at the moment of the call, so a test can tell whether the dialog had
    // already taken back the file name, interval and port. Items 0 to 2 leave exactly one flag
    // set; another item would clear all three.
    void ChangeMode(int item) override {
        modeChanges.push_back(item);
        fileNameAtChange = rt_.settings.fileName;
        fileIntervalAtChange = rt_.settings.fileInterval;
        portAtChange = rt_.settings.matePort;
        rt_.settings.singleLine = item == 0;
        rt_.settings.file = item == 1;
        rt_.settings.stream = item == 2;
    }
    // Goes through the real settings code to the file at SettingsPath, so tests can compare its
    // bytes or load it again. The count rises first, so an attempt that throws is counted too.
    void SaveSettings() override {
        ++saves;
        settings::IniFile ini(rt_.SettingsPath());
        settings::SaveGeneral(ini, rt_.settings, rt_.secrets);
        ini.Save();
    }

    std::vector<int> modeChanges;
    std::string fileNameAtChange;
    // No test seeds or enters -1 for the interval or the port, so it shows that no mode change has
    // been recorded.
    int fileIntervalAtChange = -1;
    int portAtChange = -1;
    int saves = 0;

  private:
    settings::RunTime& rt_;
};

// Settings unlike the defaults, so that a value left out of Open or Ok shows.
settings::GeneralSettings Seeded() {
    settings::GeneralSettings s;
    s.singleLine = false;
    s.file = false;
    // With only stream set FakeHost reports item 2, which is where the radio starts unless a test
    // changes the flags.
    s.stream = true;
    s.smoothing = 0.02;
    s.clipping = 1e-7; // written in exponent form: must read back from the field
    s.mxClearChartsHour = 1;
    s.mxStartTime = 2;
    s.mxEndTime = 22;
    s.mxAuto = true;
    s.mxMaximum = 70;
    s.mxMinimum = 5;
    s.fxClearChartsHour = 7;
    s.fxStartTime = 8;
    s.fxEndTime = 19;
    s.fxAuto = true;
    s.fxMaximum = 1500;
    s.fxMinimum = 50;
    s.loggingEnabled = false;
    s.loggingInterval = 30;
    s.avgDayLogs = false;
    s.avgDayStats = true;
    s.priorDayLogs = false;
    s.priorDayStats = true;
    s.fileName = "old.txt";
    s.fileInterval = 3;
    s.mateInterval = 25;
    s.matePort = 2;
    s.mateDevice = "/dev/ttyS9";
    s.mateDtr = true;
    s.mateRts = false;
    s.sgEnabled = false;
    s.sgHost = "192.168.7.7";
    s.sgPort = 2323;
    s.sgUser = "gate";
    s.sgPassword = "s3cr*t";
    s.sgBaseVariable = 13;
    s.mqttEnabled = false;
    s.mqttHost = "broker.lan";
    s.mqttPort = 1884;
    s.mqttUser = "ha";
    s.mqttPassword = "br0k*r";
    s.mqttTopicPrefix = "solar";
    s.mqttDiscoveryPrefix = "homeassistant";
    s.mqttTls = false;
    s.webEnabled = true;
    s.webBind = "127.0.0.1";
    s.webPort = 8081;
    s.webToken = "w3b*t0ken";
    return s;
}

// Gives flags the same text form as the other values, so they fit the string columns of kFields.
std::string B(bool b) {
    return b ? "1" : "0";
}

// Every value the dialog takes back, in the order it must take them back.
struct Field {
    // Serves only to name the row in failure messages; nothing is looked up by it.
    const char* name;
    // A plain function pointer is enough, because the lambdas in the table capture nothing and get
    // the dialog as an argument.
    void (*setNew)(OptionsModel&);
    // Turns the value into text whatever its type, so one string comparison serves numbers, flags
    // and names.
    std::string (*get)(const settings::GeneralSettings&);
    const char* expectNew;
    // Being a member pointer, it reaches the same field in whichever dialog object a test has
    // made, which lets one loop spoil each number field in turn.
    model::EditField OptionsModel::*numberField; // null: not a number field
    // Chooses the bad text and the wording of the expected error. It counts only in rows that have
    // a numberField.
    bool real;
};

// The order of the rows is itself tested: when row k fails to convert, the rows before it must be
// new and the rest old, so the table and the dialog have to be reordered together. A row's new
// text must also differ from its starting value, or a value that was never taken back would go
// unnoticed. The mode has no row, since it is changed through the host.
const Field kFields[] = {
    {"smoothing", [](OptionsModel& d) { d.smoothing.text = "0.25"; },
     [](const settings::GeneralSettings& s) { return text::FloatText(s.smoothing); }, "0.25",
     &OptionsModel::smoothing, true},
    {"clipping", [](OptionsModel& d) { d.clipping.text = " 7.5"; },
     [](const settings::GeneralSettings& s) { return text::FloatText(s.clipping); }, "7.5",
     &OptionsModel::clipping, true},
    {"mxClear", [](OptionsModel& d) { d.mxClearChartsHour.text = "3"; },
     [](const settings::GeneralSettings& s) { return text::IntText(s.mxClearChartsHour); }, "3",
     &OptionsModel::mxClearChartsHour, false},
    {"mxStart", [](OptionsModel& d) { d.mxStartTime.text = "5"; },
     [](const settings::GeneralSettings& s) { return text::IntText(s.mxStartTime); }, "5",
     &OptionsModel::mxStartTime, false},
    {"mxEnd", [](OptionsModel& d) { d.mxEndTime.text = "21"; },
     [](const settings::GeneralSettings& s) { return text::IntText(s.mxEndTime); }, "21",
     &OptionsModel::mxEndTime, false},
    {"mxAuto", [](OptionsModel& d) { d.mxAuto.checked = false; },
     [](const settings::GeneralSettings& s) { return B(s.mxAuto); }, "0", nullptr, false},
    {"mxMax", [](OptionsModel& d) { d.mxMaximum.text = "90"; },
     [](const settings::GeneralSettings& s) { return text::IntText(s.mxMaximum); }, "90",
     &OptionsModel::mxMaximum, false},
    {"mxMin", [](OptionsModel& d) { d.mxMinimum.text = "-10"; },
     [](const settings::GeneralSettings& s) { return text::IntText(s.mxMinimum); }, "-10",
     &OptionsModel::mxMinimum, false},
    {"fxClear", [](OptionsModel& d) { d.fxClearChartsHour.text = "4"; },
     [](const settings::GeneralSettings& s) { return text::IntText(s.fxClearChartsHour); }, "4",
     &OptionsModel::fxClearChartsHour, false},
    {"fxStart", [](OptionsModel& d) { d.fxStartTime.text = "6"; },
     [](const settings::GeneralSettings& s) { return text::IntText(s.fxStartTime); }, "6",
     &OptionsModel::fxStartTime, false},
    {"fxEnd", [](OptionsModel& d) { d.fxEndTime.text = "20"; },
     [](const settings::GeneralSettings& s) { return text::IntText(s.fxEndTime); }, "20",
     &OptionsModel::fxEndTime, false},
    {"fxAuto", [](OptionsModel& d) { d.fxAuto.checked = false; },
     [](const settings::GeneralSettings& s) { return B(s.fxAuto); }, "0", nullptr, false},
    {"fxMax", [](OptionsModel& d) { d.fxMaximum.text = "2000"; },
     [](const settings::GeneralSettings& s) { return text::IntText(s.fxMaximum); }, "2000",
     &OptionsModel::fxMaximum, false},
    {"fxMin", [](OptionsModel& d) { d.fxMinimum.text = "100"; },
     [](const settings::GeneralSettings& s) { return text::IntText(s.fxMinimum); }, "100",
     &OptionsModel::fxMinimum, false},
    {"loggingEnabled", [](OptionsModel& d) { d.loggingEnabled.checked = true; },
     [](const settings::GeneralSettings& s) { return B(s.loggingEnabled); }, "1", nullptr, false},
    {"avgDayLogs", [](OptionsModel& d) { d.avgDayLogs.checked = true; },
     [](const settings::GeneralSettings& s) { return B(s.avgDayLogs); }, "1", nullptr, false},
    {"avgDayStats", [](OptionsModel& d) { d.avgDayStats.checked = false; },
     [](const settings::GeneralSettings& s) { return B(s.avgDayStats); }, "0", nullptr, false},
    {"priorDayLogs", [](OptionsModel& d) { d.priorDayLogs.checked = true; },
     [](const settings::GeneralSettings& s) { return B(s.priorDayLogs); }, "1", nullptr, false},
    {"priorDayStats", [](OptionsModel& d) { d.priorDayStats.checked = false; },
     [](const settings::GeneralSettings& s) { return B(s.priorDayStats); }, "0", nullptr, false},
    {"fileName", [](OptionsModel& d) { d.fileName.text = "new.txt"; },
     [](const settings::GeneralSettings& s) { return s.fileName; }, "new.txt", nullptr, false},
    {"fileInterval", [](OptionsModel& d) { d.fileInterval.text = "9"; },
     [](const settings::GeneralSettings& s) { return text::IntText(s.fileInterval); }, "9",
     &OptionsModel::fileInterval, false},
    {"matePort", [](OptionsModel& d) { d.matePort.text = "4"; },
     [](const settings::GeneralSettings& s) { return text::IntText(s.matePort); }, "4",
     &OptionsModel::matePort, false},
    {"mateDevice", [](OptionsModel& d) { d.mateDevice.text = "/dev/ttyUSB1"; },
     [](const settings::GeneralSettings& s) { return s.mateDevice; }, "/dev/ttyUSB1", nullptr,
     false},
    {"mateDtr", [](OptionsModel& d) { d.mateDtr.checked = false; },
     [](const settings::GeneralSettings& s) { return B(s.mateDtr); }, "0", nullptr, false},
    {"mateRts", [](OptionsModel& d) { d.mateRts.checked = true; },
     [](const settings::GeneralSettings& s) { return B(s.mateRts); }, "1", nullptr, false},
    {"fxModeTable", [](OptionsModel& d) { d.fxModeTable.itemIndex = 1; },
     [](const settings::GeneralSettings& s) { return settings::FxModeTableText(s.fxModeTable); },
     "classic", nullptr, false},
    {"sgEnabled", [](OptionsModel& d) { d.sgEnabled.checked = true; },
     [](const settings::GeneralSettings& s) { return B(s.sgEnabled); }, "1", nullptr, false},
    {"sgHost", [](OptionsModel& d) { d.sgHost.text = "stargate.lan"; },
     [](const settings::GeneralSettings& s) { return s.sgHost; }, "stargate.lan", nullptr, false},
    {"sgPort", [](OptionsModel& d) { d.sgPort.text = "24"; },
     [](const settings::GeneralSettings& s) { return text::IntText(s.sgPort); }, "24",
     &OptionsModel::sgPort, false},
    {"sgUser", [](OptionsModel& d) { d.sgUser.text = "admin"; },
     [](const settings::GeneralSettings& s) { return s.sgUser; }, "admin", nullptr, false},
    {"sgPassword", [](OptionsModel& d) { d.sgPassword.text = "n3w pass"; },
     [](const settings::GeneralSettings& s) { return s.sgPassword; }, "n3w pass", nullptr, false},
    {"sgBaseVariable", [](OptionsModel& d) { d.sgBaseVariable.text = "40"; },
     [](const settings::GeneralSettings& s) { return text::IntText(s.sgBaseVariable); }, "40",
     &OptionsModel::sgBaseVariable, false},
    {"mqttEnabled", [](OptionsModel& d) { d.mqttEnabled.checked = true; },
     [](const settings::GeneralSettings& s) { return B(s.mqttEnabled); }, "1", nullptr, false},
    {"mqttHost", [](OptionsModel& d) { d.mqttHost.text = "127.0.0.1"; },
     [](const settings::GeneralSettings& s) { return s.mqttHost; }, "127.0.0.1", nullptr, false},
    {"mqttPort", [](OptionsModel& d) { d.mqttPort.text = "8883"; },
     [](const settings::GeneralSettings& s) { return text::IntText(s.mqttPort); }, "8883",
     &OptionsModel::mqttPort, false},
    {"mqttUser", [](OptionsModel& d) { d.mqttUser.text = "kestrano"; },
     [](const settings::GeneralSettings& s) { return s.mqttUser; }, "kestrano", nullptr, false},
    {"mqttPassword", [](OptionsModel& d) { d.mqttPassword.text = "n3w br0ker"; },
     [](const settings::GeneralSettings& s) { return s.mqttPassword; }, "n3w br0ker", nullptr,
     false},
    {"mqttTopicPrefix", [](OptionsModel& d) { d.mqttTopicPrefix.text = "home/solar"; },
     [](const settings::GeneralSettings& s) { return s.mqttTopicPrefix; }, "home/solar", nullptr,
     false},
    {"mqttDiscoveryPrefix", [](OptionsModel& d) { d.mqttDiscoveryPrefix.text = "ha2"; },
     [](const settings::GeneralSettings& s) { return s.mqttDiscoveryPrefix; }, "ha2", nullptr,
     false},
    {"mqttTls", [](OptionsModel& d) { d.mqttTls.checked = true; },
     [](const settings::GeneralSettings& s) { return B(s.mqttTls); }, "1", nullptr, false},
    {"mate3Enabled", [](OptionsModel& d) { d.mate3Enabled.checked = true; },
     [](const settings::GeneralSettings& s) { return B(s.mate3Enabled); }, "1", nullptr, false},
    {"mate3Host", [](OptionsModel& d) { d.mate3Host.text = " 192.168.1.50 "; },
     [](const settings::GeneralSettings& s) { return s.mate3Host; }, "192.168.1.50", nullptr,
     false},
    {"mate3Port", [](OptionsModel& d) { d.mate3Port.text = "1502"; },
     [](const settings::GeneralSettings& s) { return text::IntText(s.mate3Port); }, "1502",
     &OptionsModel::mate3Port, false},
    {"mate3Unit", [](OptionsModel& d) { d.mate3Unit.text = "0"; },
     [](const settings::GeneralSettings& s) { return text::IntText(s.mate3Unit); }, "0",
     &OptionsModel::mate3Unit, false},
    {"webEnabled", [](OptionsModel& d) { d.webEnabled.checked = false; },
     [](const settings::GeneralSettings& s) { return B(s.webEnabled); }, "0", nullptr, false},
    {"webBind", [](OptionsModel& d) { d.webBind.text = " 0.0.0.0 "; },
     [](const settings::GeneralSettings& s) { return s.webBind; }, "0.0.0.0", nullptr, false},
    {"webPort", [](OptionsModel& d) { d.webPort.text = "9090"; },
     [](const settings::GeneralSettings& s) { return text::IntText(s.webPort); }, "9090",
     &OptionsModel::webPort, false},
    {"webToken", [](OptionsModel& d) { d.webToken.text = "n3w t0ken"; },
     [](const settings::GeneralSettings& s) { return s.webToken; }, "n3w t0ken", nullptr, false},
};

class OptionsTest : public ::testing::Test {
  protected:
    // The settings are saved and then loaded again because numbers pass through text on the way.
    // What the tests start from is therefore what the file gives back, and a later difference
    // cannot come from the first conversion.
    OptionsTest() : host(rt) {
        rt.appDir = dir.Dir();
        rt.secrets = &secrets;
        rt.settings = Seeded();
        // Start from a file the program wrote, and from the values read back
        // from it, as after start-up.
        host.SaveSettings();
        // The save made during set-up must not count, as the tests expect exactly one save or
        // none.
        host.saves = 0;
        settings::LoadGeneral(settings::IniFile(rt.SettingsPath()), rt.settings, &secrets);
        // Holds the same state as fileBefore, once as values and once as bytes. Tests compare with
        // both to show what Ok or Cancel left alone.
        before = rt.settings;
        fileBefore = ReadBytes(rt.SettingsPath());
    }

    // Loads into a new object instead of rt.settings, so a value still held in memory cannot hide
    // one that was not written.
    settings::GeneralSettings Reloaded() {
        settings::GeneralSettings s;
        settings::LoadGeneral(settings::IniFile(rt.SettingsPath()), s, &secrets);
        return s;
    }

    // Declared first and so destroyed last, after the members that work with paths inside it.
    TempDir dir;
    HexSecrets secrets;
    // Stands between secrets, which it points to, and host, which keeps a reference to it.
    // Destruction runs the other way, so neither link dangles.
    settings::RunTime rt;
    FakeHost host;
    settings::GeneralSettings before;
    std::string fileBefore;
    OptionsModel dlg;
};

TEST_F(OptionsTest, OkWithoutChangesRewritesTheSameFileAndKeepsTheMode) {
    dlg.Open(rt, host);
    EXPECT_EQ(dlg.modeGroup.itemIndex, 2);
    EXPECT_EQ(dlg.sgPassword.passwordChar, '*');
    EXPECT_EQ(dlg.mqttPassword.passwordChar, '*');
    EXPECT_EQ(dlg.webToken.passwordChar, '*');
    dlg.Ok(rt, host);

    // The radio still shows the item it had on opening, so Ok must not ask the host for a change,
    // not even to the same mode.
    EXPECT_TRUE(host.modeChanges.empty());
    EXPECT_EQ(host.saves, 1);
    EXPECT_EQ(ReadBytes(rt.SettingsPath()), fileBefore);
    // The secret contains a star, the mask character itself, and must still come back whole:
    // masking affects the display, not the text.
    EXPECT_EQ(rt.settings.sgPassword, "s3cr*t");
    for (const Field& f : kFields)
        EXPECT_EQ(f.get(rt.settings), f.get(before)) << f.name;
}

TEST_F(OptionsTest, OkTakesEveryValueBackAndSavesIt) {
    dlg.Open(rt, host);
    for (const Field& f : kFields)
        f.setNew(dlg);
    dlg.Ok(rt, host);

    // Without a save the file would still hold the old values and the loop below would report
    // every row, so the test stops here.
    ASSERT_EQ(host.saves, 1);
    const settings::GeneralSettings saved = Reloaded();
    for (const Field& f : kFields) {
        // Memory and file are checked apart, because a value can reach the settings and still be
        // left out of the save.
        EXPECT_EQ(f.get(rt.settings), f.expectNew) << f.name;
        EXPECT_EQ(f.get(saved), f.expectNew) << f.name << " in the file";
    }
}

TEST_F(OptionsTest, CancelChangesNothing) {
    dlg.Open(rt, host);
    for (const Field& f : kFields)
        f.setNew(dlg);
    // The radio is moved too, since a changed item is what would make Ok call the host.
    dlg.modeGroup.itemIndex = 0;
    dlg.Cancel();

    EXPECT_EQ(dlg.modalResult, model::ModalResult::Cancel);
    EXPECT_TRUE(host.modeChanges.empty());
    EXPECT_EQ(host.saves, 0);
    EXPECT_EQ(ReadBytes(rt.SettingsPath()), fileBefore);
    for (const Field& f : kFields)
        EXPECT_EQ(f.get(rt.settings), f.get(before)) << f.name;
}

// A number field that does not convert stops the take-back right there: the
// values before it are new, it and the ones after keep their old values, and
// nothing is saved.
TEST_F(OptionsTest, BadNumberStopsAtThatField) {
    const std::size_t count = std::size(kFields);
    for (std::size_t k = 0; k < count; ++k) {
        const Field& bad = kFields[k];
        if (bad.numberField == nullptr)
            continue;
        SCOPED_TRACE(bad.name);
        // Each round starts from the old values with its own host and dialog, so nothing taken
        // back in one round can pass for a result of the next. The file needs no reset, because no
        // round may save.
        rt.settings = before;
        FakeHost h(rt);
        OptionsModel d;
        d.Open(rt, h);
        for (const Field& f : kFields)
            f.setNew(d);
        // A decimal comma is refused even in a floating point field, and "two" has no digits at
        // all. All other fields hold valid new texts, so the error can come only from row k.
        const std::string text = bad.real ? "0,5" : "two";
        (d.*bad.numberField).text = text;

        try {
            d.Ok(rt, h);
            // Reached when Ok does not throw. It records the failure without leaving the loop, so
            // the checks below and the remaining rows still run.
            ADD_FAILURE() << "no error";
        } catch (const text::ConvertError& e) {
            EXPECT_EQ(std::string(e.what()), "'" + text + "' is not a valid " +
                                                 (bad.real ? "floating point" : "integer") +
                                                 " value");
        }
        for (std::size_t j = 0; j < count; ++j) {
            const Field& f = kFields[j];
            // With k at smoothing, the first row, nothing may be new. With k at clipping, the
            // second, smoothing is 0.25 while clipping and everything after it keep their old
            // values.
            const std::string expected = j < k ? f.expectNew : f.get(before);
            EXPECT_EQ(f.get(rt.settings), expected) << f.name;
        }
        EXPECT_EQ(h.saves, 0);
        EXPECT_EQ(ReadBytes(rt.SettingsPath()), fileBefore);
    }
}

TEST_F(OptionsTest, ModeChangesBeforeTheNewFileNameIsTaken) {
    dlg.Open(rt, host);
    dlg.modeGroup.itemIndex = 1; // "File Test"
    dlg.fileName.text = "new.txt";
    dlg.fileInterval.text = "9";
    dlg.matePort.text = "4";
    dlg.Ok(rt, host);

    ASSERT_EQ(host.modeChanges, std::vector<int>{1});
    // The host is called before any of these three fields is taken back, so it sees the seeded
    // old.txt, 3 and 2. The new values arrive in the settings only after it returns.
    EXPECT_EQ(host.fileNameAtChange, "old.txt");
    EXPECT_EQ(host.fileIntervalAtChange, 3);
    EXPECT_EQ(host.portAtChange, 2);
    EXPECT_EQ(rt.settings.fileName, "new.txt");
    EXPECT_TRUE(rt.settings.file);
    EXPECT_FALSE(rt.settings.stream);
    // The save comes after the mode change, so the file carries the new mode flags together with
    // the new file name.
    const settings::GeneralSettings saved = Reloaded();
    EXPECT_TRUE(saved.file);
    EXPECT_FALSE(saved.stream);
    EXPECT_EQ(saved.fileName, "new.txt");
}

TEST_F(OptionsTest, ModeChangeHappensEvenWhenALaterFieldFails) {
    dlg.Open(rt, host);
    dlg.modeGroup.itemIndex = 0;
    // The trailing letter spoils the whole text; it is not read as 23.
    dlg.sgPort.text = "23x";
    EXPECT_THROW(dlg.Ok(rt, host), text::ConvertError);
    // The mode change comes before the failing field and is not undone. The host is then in the
    // new mode while the file, never saved, keeps the old one.
    EXPECT_EQ(host.modeChanges, std::vector<int>{0});
    EXPECT_EQ(host.saves, 0);
}

TEST_F(OptionsTest, WithoutAModeTheRadioKeepsItsItemAndOkSetsNone) {
    // With no flag set ModeItem returns -1, so there is no item for Open to select and the radio
    // stays where it was.
    rt.settings.singleLine = rt.settings.file = rt.settings.stream = false;
    dlg.Open(rt, host);
    EXPECT_EQ(dlg.modeGroup.itemIndex, 2); // "Normal" the first time
    dlg.Ok(rt, host);
    // Whether the mode changed is judged by the item the radio had on opening, not by ModeItem:
    // comparing 2 with -1 would have looked like a change and set a mode nobody chose.
    EXPECT_TRUE(host.modeChanges.empty());
    EXPECT_EQ(host.ModeItem(), -1);

    // A choice cancelled stays on the radio, and is then what "unchanged" means.
    dlg.Open(rt, host);
    dlg.modeGroup.itemIndex = 0;
    dlg.Cancel();
    dlg.Open(rt, host);
    EXPECT_EQ(dlg.modeGroup.itemIndex, 0);
    dlg.Ok(rt, host);
    EXPECT_TRUE(host.modeChanges.empty());
    EXPECT_EQ(host.ModeItem(), -1);
}

TEST_F(OptionsTest, AutoBoxesDisableTheirRangeFields) {
    // The two groups start in opposite states and each is flipped below, so both outcomes are seen
    // for both, and a mix-up between them would show.
    rt.settings.fxAuto = true;
    rt.settings.mxAuto = false;
    dlg.Open(rt, host);
    dlg.FormActivate();
    EXPECT_FALSE(dlg.fxMinimum.enabled);
    EXPECT_FALSE(dlg.fxMaximum.enabled);
    EXPECT_TRUE(dlg.mxMinimum.enabled);
    EXPECT_TRUE(dlg.mxMaximum.enabled);

    dlg.fxAuto.checked = false;
    // Assigning checked only alters the field, so the test has to call the method that applies it
    // to the range fields.
    dlg.EnableFxRangeUnlessAuto();
    EXPECT_TRUE(dlg.fxMinimum.enabled);
    EXPECT_TRUE(dlg.fxMaximum.enabled);
    dlg.mxAuto.checked = true;
    dlg.EnableMxRangeUnlessAuto();
    EXPECT_FALSE(dlg.mxMinimum.enabled);
    EXPECT_FALSE(dlg.mxMaximum.enabled);
    EXPECT_EQ(dlg.mxMinimum.text, "5"); // disabled fields keep their values

    // Cancelled: the next opening shows Auto checked, so the fields are off.
    dlg.Cancel();
    dlg.Open(rt, host);
    dlg.FormActivate();
    EXPECT_FALSE(dlg.fxMinimum.enabled);
    EXPECT_FALSE(dlg.fxMaximum.enabled);
    EXPECT_TRUE(dlg.mxMinimum.enabled);
}

TEST_F(OptionsTest, DisabledRangeFieldsAreTakenBackToo) {
    dlg.Open(rt, host);
    dlg.FormActivate();
    // The rest proves something only if the fields really are disabled, so the test ends here when
    // they are not.
    ASSERT_FALSE(dlg.fxMaximum.enabled);
    dlg.fxMaximum.text = "1200";
    dlg.fxMinimum.text = "oops";
    // The maximum is taken back before the minimum, so 1200 has already arrived when "oops"
    // throws. Both outcomes show that a disabled field is read: one gives its value, the other its
    // error.
    EXPECT_THROW(dlg.Ok(rt, host), text::ConvertError);
    EXPECT_EQ(rt.settings.fxMaximum, 1200);
}

// One folder and path pair with the result PathRelativeTo must give for it.
struct RelCase {
    const char* dir;
    const char* path;
    const char* expected;
};

class PathRelativeToTest : public ::testing::TestWithParam<RelCase> {};

TEST_P(PathRelativeToTest, Relativises) {
    const RelCase& c = GetParam();
    EXPECT_EQ(PathRelativeTo(c.dir, c.path), c.expected);
}

// The folder matches by whole path parts, with or without its closing slash: /a/bc is not inside
// /a/b although the text begins alike. Paths outside come back absolute, not with ".." steps. Dots
// and doubled slashes are resolved first, so /a/b/../bc/x.txt turns out to lie outside, as
// /a/bc/x.txt. The folder itself comes back unchanged and not as an empty text.
INSTANTIATE_TEST_SUITE_P(Cases, PathRelativeToTest,
                         ::testing::Values(RelCase{"/a/b/", "/a/b/x.txt", "x.txt"},
                                           RelCase{"/a/b/", "/a/b/sub/x.txt", "sub/x.txt"},
                                           RelCase{"/a/b", "/a/b/sub/x.txt", "sub/x.txt"},
                                           RelCase{"/a/b/", "/a/bc/x.txt", "/a/bc/x.txt"},
                                           RelCase{"/a/b/", "/c/x.txt", "/c/x.txt"},
                                           RelCase{"/a/b/", "/a/x.txt", "/a/x.txt"},
                                           RelCase{"/a/b/", "/a/b/../bc/x.txt", "/a/bc/x.txt"},
                                           RelCase{"/a/b/", "/a/b/./sub//x.txt", "sub/x.txt"},
                                           RelCase{"/a/b/", "/a/b/", "/a/b/"}));

TEST_F(OptionsTest, BrowseFillsTheFileNameRelativeToTheProgramFolder) {
    dlg.Open(rt, host);
    // The path is joined without a separator, so appDir has to end with one.
    dlg.TakeChosenTestFile(rt.appDir + "sub/data2.txt");
    EXPECT_EQ(dlg.fileName.text, "sub/data2.txt");
    // An empty path means there is nothing to take, and the field keeps its earlier text.
    dlg.TakeChosenTestFile("");
    EXPECT_EQ(dlg.fileName.text, "sub/data2.txt");
    dlg.TakeChosenTestFile("/elsewhere/data3.txt");
    EXPECT_EQ(dlg.fileName.text, "/elsewhere/data3.txt");
}

TEST(OptionsHelp, OneParagraphPerTabInTabOrder) {
    const OptionsModel dlg;
    const std::string help = OptionsModel::HelpText();
    std::vector<std::string> paragraphs;
    std::size_t pos = 0;
    // Cuts the text at blank lines. The last paragraph has none after it, so end is npos, substr
    // takes the remainder and the loop stops: "A: x\n\nB: y" gives "A: x" and "B: y".
    while (pos < help.size()) {
        const std::size_t end = help.find("\n\n", pos);
        paragraphs.push_back(help.substr(pos, end == std::string::npos ? end : end - pos));
        if (end == std::string::npos)
            break;
        // Steps over both line feeds, so a text that ends with a blank line adds no empty
        // paragraph.
        pos = end + 2;
    }
    // Has to stop the test on unequal counts, because the loop below uses the paragraph index on
    // the tabs.
    ASSERT_EQ(paragraphs.size(), dlg.pageControl.tabs.size());
    // Each paragraph must begin with the caption of the tab at the same position and a colon, so a
    // tab that is moved or renamed needs the same change in the help text.
    for (std::size_t i = 0; i < paragraphs.size(); ++i)
        EXPECT_EQ(paragraphs[i].rfind(dlg.pageControl.tabs[i] + ":", 0), 0u) << paragraphs[i];
}

} // namespace
} // namespace kestrano::dialogs
