#pragma once
// The general settings of solvik.ini, window geometry, and the run-time
// values the main window shares with every window and dialog.

#include "settings/FxModeTable.h"
#include "settings/IniFile.h"

#include <string>
#include <string_view>
#include <vector>

namespace kestrano {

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
    FxModeTable fxModeTable = FxModeTable::V330;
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

// Reads every general key in table order. The passwords come from `secrets`
// when the file holds the protected form; a plain entry is used as it is.
// Returns a text for each protected entry that could not be opened.
std::vector<std::string> LoadGeneral(const IniFile& ini, GeneralSettings& s, SecretStore* secrets);
// Writes every general key in table order; the passwords always in their
// protected form (through `secrets`; without a store it is left out). An
// entry that could not be opened, or a password that cannot be protected,
// leaves the stored entry as it is; everything else is written regardless.
// Returns a text for each password not saved.
std::vector<std::string> SaveGeneral(IniFile& ini, const GeneralSettings& s, SecretStore* secrets);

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

// Run-time values shared by the main window, the device windows and the
// dialogs. The main window owns the one instance and hands it out.
struct RunTime {
    std::string appDir; // ends with '/'
    GeneralSettings settings;
    double energyDivisor = 1000.0;
    int logSecond = 15;
    int statsSecond = 45;
    int sgLevel = 0;
    bool sgFlag1 = false;
    bool sgFlag2 = false;
    bool sgFlag3 = false;
    SecretStore* secrets = nullptr;
    // The owner's copy of the parsed settings file, shared by every save.
    // The monitors gather their saves on schedule in it (Defer); its owner
    // writes them (Flush).
    SettingsCache* settingsCache = nullptr;
    // A date (yyyymmdd) no working clock shows any more, such as the day the
    // program was built; a clock before it is unset, and nothing it dates is
    // counted into the statistics. 0: no such date.
    int clockFloor = 0;

    std::string SettingsPath() const { return appDir + "solvik.ini"; }
    std::string LogsDir() const { return appDir + "logs/"; }
};

// Joins a folder and a name with exactly one '/' between them.
std::string WithSlash(std::string dir);

} // namespace kestrano
