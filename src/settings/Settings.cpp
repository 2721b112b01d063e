#include "settings/Settings.h"

#include "settings/SecretStore.h"

#include <exception>

namespace kestrano {

namespace {
// Where a password is kept: its key in the file, the name its secret is
// stored under, and what the messages call it.
struct PasswordEntry {
    const char* section;
    const char* key;
    const char* secretName;
    const char* what;
};
constexpr PasswordEntry kStargatePassword{"Stargate", "password", "Stargate/password", "StarGate"};
constexpr PasswordEntry kMqttPassword{"Mqtt", "password", "Mqtt/password", "MQTT"};
constexpr PasswordEntry kWebToken{"Web", "token", "Web/token", "web"};

// The password of `entry`, or `fallback` when there is none. A protected
// form that no store here opens is never sent as a password, and never
// replaced by a guess: it is kept in `unopened`.
std::string ReadPassword(const IniFile& ini, const PasswordEntry& entry,
                         const std::string& fallback, SecretStore* secrets, std::string& unopened,
                         std::vector<std::string>& problems) {
    unopened.clear();
    if (!ini.ValueExists(entry.section, entry.key))
        return fallback;
    std::string stored = ini.ReadString(entry.section, entry.key, "");
    std::optional<std::string> secret;
    if (secrets != nullptr)
        secret = secrets->Reveal(entry.secretName, stored);
    if (secret)
        return *secret;
    // A plain password of an older file, used as it is until the next save
    // protects it.
    if (!IsProtectedForm(stored))
        return stored;
    unopened = stored;
    problems.push_back(std::string("The ") + entry.what + " password cannot be opened with " +
                       SecretPlace(stored) + "; it is kept as it is and no login is tried " +
                       "until the password is set again in the options.");
    return {};
}

// Never in plain text: without a store the key is not written at all.
void WritePassword(IniFile& ini, const PasswordEntry& entry, const std::string& password,
                   const std::string& unopened, SecretStore* secrets,
                   std::vector<std::string>& problems) {
    if (PasswordUnknown(password, unopened)) {
        ini.WriteString(entry.section, entry.key, unopened);
        return;
    }
    if (secrets == nullptr)
        return;
    try {
        ini.WriteString(entry.section, entry.key, secrets->Protect(entry.secretName, password));
    } catch (const std::exception& e) {
        problems.push_back(std::string("The ") + entry.what +
                           " password is not saved: " + e.what());
    }
}
} // namespace

std::vector<std::string> LoadGeneral(const IniFile& ini, GeneralSettings& s, SecretStore* secrets) {
    std::vector<std::string> problems;
    const GeneralSettings d;
    s.singleLine = ini.ReadBool("General", "SingleLine", d.singleLine);
    s.file = ini.ReadBool("General", "File", d.file);
    s.stream = ini.ReadBool("General", "Stream", d.stream);

    s.smoothing = ini.ReadFloat("Charts", "smoothing", d.smoothing);
    s.clipping = ini.ReadFloat("Charts", "clipping", d.clipping);
    s.mxClearChartsHour = ini.ReadInteger("Charts", "MxClearChartsHour", d.mxClearChartsHour);
    s.mxStartTime = ini.ReadInteger("Charts", "MxStartTime", d.mxStartTime);
    s.mxEndTime = ini.ReadInteger("Charts", "MxEndTime", d.mxEndTime);
    s.mxAuto = ini.ReadBool("Charts", "MXAuto", d.mxAuto);
    s.mxMaximum = ini.ReadInteger("Charts", "MXMaximum", d.mxMaximum);
    s.mxMinimum = ini.ReadInteger("Charts", "MXMinimum", d.mxMinimum);
    s.fxClearChartsHour = ini.ReadInteger("Charts", "FxClearChartsHour", d.fxClearChartsHour);
    s.fxStartTime = ini.ReadInteger("Charts", "FxStartTime", d.fxStartTime);
    s.fxEndTime = ini.ReadInteger("Charts", "FxEndTime", d.fxEndTime);
    s.fxAuto = ini.ReadBool("Charts", "FXAuto", d.fxAuto);
    s.fxMaximum = ini.ReadInteger("Charts", "FXMaximum", d.fxMaximum);
    s.fxMinimum = ini.ReadInteger("Charts", "FXMinimum", d.fxMinimum);

    s.loggingEnabled = ini.ReadBool("Logging", "Enabled", d.loggingEnabled);
    s.loggingInterval = ini.ReadInteger("Logging", "Interval", d.loggingInterval);
    s.avgDayLogs = ini.ReadBool("Logging", "AvgDayLogs", d.avgDayLogs);
    s.avgDayStats = ini.ReadBool("Logging", "AvgDayStats", d.avgDayStats);
    s.priorDayLogs = ini.ReadBool("Logging", "PriorDayLogs", d.priorDayLogs);
    s.priorDayStats = ini.ReadBool("Logging", "PriorDayStats", d.priorDayStats);

    s.fileName = ini.ReadString("File", "FileName", d.fileName);
    s.fileInterval = ini.ReadInteger("File", "Interval", d.fileInterval);

    s.mateInterval = ini.ReadInteger("Mate", "Interval", d.mateInterval);
    s.matePort = ini.ReadInteger("Mate", "Port", d.matePort);
    s.mateDevice = ini.ReadString("Mate", "Device", d.mateDevice);
    s.mateDtr = ini.ReadBool("Mate", "DTR", d.mateDtr);
    s.mateRts = ini.ReadBool("Mate", "RTS", d.mateRts);
    s.verifyChecksum = ini.ReadBool("Mate", "VerifyChecksum", d.verifyChecksum);
    s.fxModeTable =
        FxModeTableFromText(ini.ReadString("Mate", "FxModeTable", FxModeTableText(d.fxModeTable)));

    s.sgEnabled = ini.ReadBool("Stargate", "Enabled", d.sgEnabled);
    s.sgHost = ini.ReadString("Stargate", "host", d.sgHost);
    s.sgPort = ini.ReadInteger("Stargate", "port", d.sgPort);
    s.sgUser = ini.ReadString("Stargate", "user", d.sgUser);
    s.sgPassword =
        ReadPassword(ini, kStargatePassword, d.sgPassword, secrets, s.sgPasswordUnopened, problems);
    s.sgBaseVariable = ini.ReadInteger("Stargate", "BaseVariable", d.sgBaseVariable);

    s.controlEnabled = ini.ReadBool("Control", "Enabled", d.controlEnabled);

    s.mqttEnabled = ini.ReadBool("Mqtt", "Enabled", d.mqttEnabled);
    s.mqttHost = ini.ReadString("Mqtt", "host", d.mqttHost);
    s.mqttPort = ini.ReadInteger("Mqtt", "port", d.mqttPort);
    s.mqttUser = ini.ReadString("Mqtt", "user", d.mqttUser);
    s.mqttPassword =
        ReadPassword(ini, kMqttPassword, d.mqttPassword, secrets, s.mqttPasswordUnopened, problems);
    s.mqttTopicPrefix = ini.ReadString("Mqtt", "TopicPrefix", d.mqttTopicPrefix);
    s.mqttDiscoveryPrefix = ini.ReadString("Mqtt", "DiscoveryPrefix", d.mqttDiscoveryPrefix);
    s.mqttTls = ini.ReadBool("Mqtt", "TLS", d.mqttTls);

    s.webEnabled = ini.ReadBool("Web", "Enabled", d.webEnabled);
    s.webBind = ini.ReadString("Web", "bind", d.webBind);
    s.webPort = ini.ReadInteger("Web", "port", d.webPort);
    s.webToken = ReadPassword(ini, kWebToken, d.webToken, secrets, s.webTokenUnopened, problems);
    s.webAllowedHosts = ini.ReadString("Web", "AllowedHosts", d.webAllowedHosts);
    return problems;
}

std::vector<std::string> SaveGeneral(IniFile& ini, const GeneralSettings& s, SecretStore* secrets) {
    std::vector<std::string> problems;
    ini.WriteBool("General", "SingleLine", s.singleLine);
    ini.WriteBool("General", "File", s.file);
    ini.WriteBool("General", "Stream", s.stream);

    ini.WriteFloat("Charts", "smoothing", s.smoothing);
    ini.WriteFloat("Charts", "clipping", s.clipping);
    ini.WriteInteger("Charts", "MxClearChartsHour", s.mxClearChartsHour);
    ini.WriteInteger("Charts", "MxStartTime", s.mxStartTime);
    ini.WriteInteger("Charts", "MxEndTime", s.mxEndTime);
    ini.WriteBool("Charts", "MXAuto", s.mxAuto);
    ini.WriteInteger("Charts", "MXMaximum", s.mxMaximum);
    ini.WriteInteger("Charts", "MXMinimum", s.mxMinimum);
    ini.WriteInteger("Charts", "FxClearChartsHour", s.fxClearChartsHour);
    ini.WriteInteger("Charts", "FxStartTime", s.fxStartTime);
    ini.WriteInteger("Charts", "FxEndTime", s.fxEndTime);
    ini.WriteBool("Charts", "FXAuto", s.fxAuto);
    ini.WriteInteger("Charts", "FXMaximum", s.fxMaximum);
    ini.WriteInteger("Charts", "FXMinimum", s.fxMinimum);

    ini.WriteBool("Logging", "Enabled", s.loggingEnabled);
    ini.WriteInteger("Logging", "Interval", s.loggingInterval);
    ini.WriteBool("Logging", "AvgDayLogs", s.avgDayLogs);
    ini.WriteBool("Logging", "AvgDayStats", s.avgDayStats);
    ini.WriteBool("Logging", "PriorDayLogs", s.priorDayLogs);
    ini.WriteBool("Logging", "PriorDayStats", s.priorDayStats);

    ini.WriteString("File", "FileName", s.fileName);
    ini.WriteInteger("File", "Interval", s.fileInterval);

    ini.WriteInteger("Mate", "Interval", s.mateInterval);
    ini.WriteInteger("Mate", "Port", s.matePort);
    ini.WriteString("Mate", "Device", s.mateDevice);
    ini.WriteBool("Mate", "DTR", s.mateDtr);
    ini.WriteBool("Mate", "RTS", s.mateRts);
    ini.WriteString("Mate", "FxModeTable", FxModeTableText(s.fxModeTable));

    ini.WriteBool("Stargate", "Enabled", s.sgEnabled);
    ini.WriteString("Stargate", "host", s.sgHost);
    ini.WriteInteger("Stargate", "port", s.sgPort);
    ini.WriteString("Stargate", "user", s.sgUser);
    WritePassword(ini, kStargatePassword, s.sgPassword, s.sgPasswordUnopened, secrets, problems);
    ini.WriteInteger("Stargate", "BaseVariable", s.sgBaseVariable);

    ini.WriteBool("Control", "Enabled", s.controlEnabled);

    ini.WriteBool("Mqtt", "Enabled", s.mqttEnabled);
    ini.WriteString("Mqtt", "host", s.mqttHost);
    ini.WriteInteger("Mqtt", "port", s.mqttPort);
    ini.WriteString("Mqtt", "user", s.mqttUser);
    WritePassword(ini, kMqttPassword, s.mqttPassword, s.mqttPasswordUnopened, secrets, problems);
    ini.WriteString("Mqtt", "TopicPrefix", s.mqttTopicPrefix);
    ini.WriteString("Mqtt", "DiscoveryPrefix", s.mqttDiscoveryPrefix);
    ini.WriteBool("Mqtt", "TLS", s.mqttTls);

    ini.WriteBool("Web", "Enabled", s.webEnabled);
    ini.WriteString("Web", "bind", s.webBind);
    ini.WriteInteger("Web", "port", s.webPort);
    WritePassword(ini, kWebToken, s.webToken, s.webTokenUnopened, secrets, problems);
    ini.WriteString("Web", "AllowedHosts", s.webAllowedHosts);
    return problems;
}

Geometry ReadGeometry(const IniFile& ini, std::string_view section, const Geometry& defaults) {
    Geometry g;
    g.left = ini.ReadInteger(section, "left", defaults.left);
    g.width = ini.ReadInteger(section, "width", defaults.width);
    g.top = ini.ReadInteger(section, "top", defaults.top);
    g.height = ini.ReadInteger(section, "height", defaults.height);
    return g;
}

void WriteGeometry(IniFile& ini, std::string_view section, const Geometry& g, GeometryOrder order) {
    ini.WriteInteger(section, "left", g.left);
    if (order == GeometryOrder::LeftWidthTopHeight) {
        ini.WriteInteger(section, "width", g.width);
        ini.WriteInteger(section, "top", g.top);
    } else {
        ini.WriteInteger(section, "top", g.top);
        ini.WriteInteger(section, "width", g.width);
    }
    ini.WriteInteger(section, "height", g.height);
}

std::string WithSlash(std::string dir) {
    while (dir.size() > 1 && dir.back() == '/' && dir[dir.size() - 2] == '/')
        dir.pop_back();
    if (!dir.empty() && dir.back() != '/')
        dir += '/';
    return dir;
}

} // namespace kestrano
