#pragma once
// The general settings of solvik.ini, window geometry, and the run-time
// values the main window shares with every window and dialog.

#include "settings/FxModeTable.h"
#include "settings/IniFile.h"

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrano::settings {

class SecretStore;

// Every general key, with its default. Field order is the file order.
struct GeneralSettings {
    // General
    bool singleLine = false;
    bool file = true;
    bool stream = false;
    // Charts
    double smoothing = 0.005;
    double clipping = 0.05;
    int mxClearChartsHour = 0;
    int mxStartTime = 0;
    int mxEndTime = 23;
    bool mxAuto = true;
    int mxMaximum = 80;
    int mxMinimum = 0;
    int fxClearChartsHour = 0;
    int fxStartTime = 0;
    int fxEndTime = 23;
    bool fxAuto = true;
    int fxMaximum = 1000;
    int fxMinimum = 0;
    // Logging
    bool loggingEnabled = false;
    int loggingInterval = 60;
    bool avgDayLogs = false;
    bool avgDayStats = false;
    bool priorDayLogs = false;
    bool priorDayStats = false;
    // File
    std::string fileName = "data.txt";
    int fileInterval = 2;
    // Mate
    int mateInterval = 20;
    int matePort = 1;
    std::string mateDevice; // any serial device; wins over matePort when set
    // The MATE's port takes its isolated supply from DTR high and RTS low.
    bool mateDtr = true;
    bool mateRts = false;
    // Records whose checksum fails are counted and dropped. Off, every
    // record is taken as it stands and a data file's records get their
    // checksum worked out, for files made without one. Read only, so a
    // saved file does not grow the key.
    bool verifyChecksum = true;
    acquisition::FxModeTable fxModeTable = acquisition::FxModeTable::V330;
    // Stargate
    bool sgEnabled = false;
    std::string sgHost = "192.168.1.20";
    int sgPort = 23;
    std::string sgUser = "gate";
    std::string sgPassword = "qzrt";
    // The stored entry when it could not be opened: kept as it is, and the
    // password counts as unknown until the user sets one again.
    std::string sgPasswordUnopened;
    int sgBaseVariable = 13;
    // Control: commands to the FX inverters (on, search, off, AC use or drop,
    // aux). Off unless the owner turns it on.
    bool controlEnabled = false;
    // Mqtt
    bool mqttEnabled = false;
    std::string mqttHost = "localhost";
    int mqttPort = 1883;
    std::string mqttUser;
    std::string mqttPassword;
    std::string mqttPasswordUnopened;
    std::string mqttTopicPrefix = "kestrano";
    std::string mqttDiscoveryPrefix = "homeassistant";
    bool mqttTls = false;
    // Mate3: a MATE3 over Modbus TCP as the live source, in place of the
    // serial line, when enabled
    bool mate3Enabled = false;
    std::string mate3Host;
    int mate3Port = 502;
    int mate3Unit = 1;
    // Web (the dashboard; only this machine until the owner opens it)
    bool webEnabled = true;
    std::string webBind = "127.0.0.1";
    int webPort = 8080;
    std::string webToken; // empty: no login
    std::string webTokenUnopened;
    // Names the dashboard answers to besides this machine's own, separated
    // by commas or spaces (a name a reverse proxy or the LAN gives it).
    std::string webAllowedHosts;
};

// True while a password's stored entry could not be opened and no new one
// was given: nothing may log in with a guess.
inline bool PasswordUnknown(const std::string& password, const std::string& unopened) {
    return !unopened.empty() && password.empty();
}

// What the program last read from, or wrote into, each general key: the
// file's text then (none when the key was missing) and the text of the
// value it took. A save writes a key the program changed since; a key it
// did not change is written only while the file still holds what it held
// then (or holds nothing), so an owner's edit on disk survives the save.
struct GeneralOnDisk {
    struct Key {
        std::optional<std::string> fileText;
        std::string valueText;
        bool plain = false; // a password the file holds in plain text
    };
    std::map<std::string, Key> keys; // by "Section/key" as the table spells it
};

// Reads every general key in table order. The passwords come from `secrets`
// when the file holds the protected form; a plain entry is used as it is.
// Returns a text for each protected entry that could not be opened. With
// `onDisk`, records what each key held.
std::vector<std::string> LoadGeneral(const IniFile& ini, GeneralSettings& s, SecretStore* secrets,
                                     GeneralOnDisk* onDisk = nullptr);
// Writes the general keys in table order; the passwords always in their
// protected form (through `secrets`; without a store it is left out). An
// entry that could not be opened, or a password that cannot be protected,
// leaves the stored entry as it is. With `onDisk` (from LoadGeneral), only
// the program's own changes and the keys the owner left alone are written,
// an unchanged password keeps its protected form as it stands, and
// `onDisk` then describes what was written; without it every key is.
// A plain password anywhere in the passwords' sections (a repeated section
// or key too) is protected. Returns a text for each password not saved.
std::vector<std::string> SaveGeneral(IniFile& ini, const GeneralSettings& s, SecretStore* secrets,
                                     GeneralOnDisk* onDisk = nullptr);

// One general key as `kestrano config` shows and checks it.
struct GeneralKey {
    enum class Kind { Bool, Int, Float, Text, Secret };
    // What a text must be beyond its kind.
    enum class Check { None, NotEmpty, Device, Addresses, Topic, ModeTable, Token };
    std::string section;
    std::string key;
    Kind kind = Kind::Text;
    Check check = Check::None;
    double min = 0; // Int and Float
    double max = 0;
    std::string defaultText;
};
// Every general key in table order.
std::vector<GeneralKey> GeneralKeys();
// The text a save writes for `key` from `s` (for a secret: the password).
std::string GeneralValueText(const GeneralSettings& s, const GeneralKey& key);
// `value` checked for `key`: empty and `text` set to what the file is to
// hold (a secret: the password, still to be protected), or why not.
std::string CheckGeneralValue(const GeneralKey& key, const std::string& value, std::string& text);

// What a new settings file starts with: logging on, which the old default
// left off, so that the history tools have logs from the first day. False,
// writing nothing, when `ini` already holds Logging/Enabled.
bool StartSettingsFile(IniFile& ini);

struct Geometry {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
};

// Reads "left", "width", "top", "height" of `section`, each defaulting to
// the matching field of `defaults`.
Geometry ReadGeometry(const IniFile& ini, std::string_view section, const Geometry& defaults);
// Dialogs and the main window write left, width, top, height; device windows
// write left, top, width, height.
enum class GeometryOrder { LeftWidthTopHeight, LeftTopWidthHeight };
void WriteGeometry(IniFile& ini, std::string_view section, const Geometry& g,
                   GeometryOrder order = GeometryOrder::LeftWidthTopHeight);

// The settings file within the program folder.
inline constexpr const char* kSettingsFile = "solvik.ini";
// appDir + "solvik.ini".
inline std::string SettingsFileName(const std::string& appDir) {
    return appDir + kSettingsFile;
}

// Run-time values shared by the main window, the device windows and the
// dialogs. The main window owns the one instance and hands it out.
struct RunTime {
    std::string appDir; // ends with '/'
    GeneralSettings settings;
    double energyDivisor = 1000.0;
    int logSecond = 15;
    int statsSecond = 45;
    // The PV volts of the MX monitors, through the filter of the one that
    // spoke last; the StarGate and MQTT publish it.
    int smoothedPvVolts = 0;
    // Raised by the FX monitors, published by the StarGate and MQTT, and
    // never cleared while the program runs.
    struct Alarms {
        bool lowBattery = false;
        bool highBattery = false;
        bool noAc = false;
    };
    Alarms alarms;
    SecretStore* secrets = nullptr;
    // The owner's copy of the parsed settings file, shared by every save.
    // The monitors gather their saves on schedule in it (Defer); its owner
    // writes them (Flush).
    SettingsCache* settingsCache = nullptr;
    // What the general keys held when read or last saved.
    GeneralOnDisk onDisk;
    // A date (yyyymmdd) no working clock shows any more, such as the day the
    // program was built; a clock before it is unset, and nothing it dates is
    // counted into the statistics. 0: no such date.
    int clockFloor = 0;

    std::string SettingsPath() const { return SettingsFileName(appDir); }
};

// Joins a folder and a name with exactly one '/' between them.
std::string WithSlash(std::string dir);

} // namespace kestrano::settings
