/*
 * Loads, saves, lists and checks the general settings by walking one table, EachGeneral, with a
 * different visitor for each job. Loader fills the fields from the ini and can record what each
 * key held; Saver compares against that record, so a load and the later saves must share one
 * GeneralOnDisk. Passwords take a path of their own through SecretStore, and failures there come
 * back as message texts while the rest of the walk goes on. CheckGeneralValue turns typed input
 * into the text the file is to hold. Window geometry and the folder slash helper stand apart from
 * the table.
 */
#include "settings/Settings.h"

#include "settings/SecretStore.h"
#include "text/Text.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <exception>
#include <netinet/in.h>
#include <sys/stat.h>

namespace kestrano::settings {

namespace {
// Where a password is kept: its key in the file, the name its secret is
// stored under, and what the messages call it.
struct PasswordEntry {
    const char* section;
    const char* key;
    // Passed to SecretStore as the entry name by both ReadPassword and Saver::Secret. The two must
    // agree, or a stored secret is looked up under a name it was not saved under.
    const char* secretName;
    const char* what;
};
constexpr PasswordEntry kStargatePassword{"Stargate", "password", "Stargate/password", "StarGate"};
constexpr PasswordEntry kMqttPassword{"Mqtt", "password", "Mqtt/password", "MQTT"};
constexpr PasswordEntry kWebToken{"Web", "token", "Web/token", "web"};
// ProtectRepeatedPasswords walks this array, while the single entries are passed to v.Secret in
// EachGeneral. A new password needs both, or repeated entries of it in the file stay as they are.
constexpr PasswordEntry kPasswords[] = {kStargatePassword, kMqttPassword, kWebToken};

using Kind = GeneralKey::Kind;
using Check = GeneralKey::Check;

// The one spelling of a bool used for the file, the record, the key list and CheckGeneralValue.
// Saver::Writes compares these texts, so a second spelling would look like a change by the
// program.
std::string BoolText(bool b) {
    return b ? "1" : "0";
}

// Every general key once, in table order, with its field: the start-up
// load, the save and `kestrano config` all walk this list. `v` is called
// as v(section, key, field, ...) with the field's own type.
template <typename Settings, typename Visitor> void EachGeneral(Settings& s, Visitor&& v) {
    // A field without a line here is not loaded, saved or listed. Settings is deduced as const for
    // the visitors that only read, so the same table hands Loader a reference it can assign and
    // the others a value they cannot change.
    v.Bool("General", "SingleLine", s.singleLine);
    v.Bool("General", "File", s.file);
    v.Bool("General", "Stream", s.stream);

    // The last two arguments are the lowest and highest value, both included. Only Describer keeps
    // them, for CheckGeneralValue; Loader and Saver ignore them, so a number read from the file is
    // not clamped here.
    v.Float("Charts", "smoothing", s.smoothing, 0, 1);
    v.Float("Charts", "clipping", s.clipping, 0, 100);
    v.Int("Charts", "MxClearChartsHour", s.mxClearChartsHour, 0, 23);
    v.Int("Charts", "MxStartTime", s.mxStartTime, 0, 23);
    v.Int("Charts", "MxEndTime", s.mxEndTime, 0, 23);
    v.Bool("Charts", "MXAuto", s.mxAuto);
    v.Int("Charts", "MXMaximum", s.mxMaximum, -100000, 100000);
    v.Int("Charts", "MXMinimum", s.mxMinimum, -100000, 100000);
    v.Int("Charts", "FxClearChartsHour", s.fxClearChartsHour, 0, 23);
    v.Int("Charts", "FxStartTime", s.fxStartTime, 0, 23);
    v.Int("Charts", "FxEndTime", s.fxEndTime, 0, 23);
    v.Bool("Charts", "FXAuto", s.fxAuto);
    v.Int("Charts", "FXMaximum", s.fxMaximum, -100000, 100000);
    v.Int("Charts", "FXMinimum", s.fxMinimum, -100000, 100000);

    v.Bool("Logging", "Enabled", s.loggingEnabled);
    v.Int("Logging", "Interval", s.loggingInterval, 0, 86400);
    v.Bool("Logging", "AvgDayLogs", s.avgDayLogs);
    v.Bool("Logging", "AvgDayStats", s.avgDayStats);
    v.Bool("Logging", "PriorDayLogs", s.priorDayLogs);
    v.Bool("Logging", "PriorDayStats", s.priorDayStats);

    v.Text("File", "FileName", s.fileName, Check::NotEmpty);
    v.Int("File", "Interval", s.fileInterval, 1, 3600);

    v.Int("Mate", "Interval", s.mateInterval, 0, 86400);
    v.Int("Mate", "Port", s.matePort, 1, 256);
    v.Text("Mate", "Device", s.mateDevice, Check::Device);
    v.Bool("Mate", "DTR", s.mateDtr);
    v.Bool("Mate", "RTS", s.mateRts);
    v.ReadOnlyBool("Mate", "VerifyChecksum", s.verifyChecksum);
    v.Table("Mate", "FxModeTable", s.fxModeTable);

    v.Bool("Stargate", "Enabled", s.sgEnabled);
    v.Text("Stargate", "host", s.sgHost, Check::NotEmpty);
    v.Int("Stargate", "port", s.sgPort, 1, 65535);
    v.Text("Stargate", "user", s.sgUser, Check::None);
    // The unopened text travels with its password, because only the pair tells an empty password
    // from an unknown one (see PasswordUnknown).
    v.Secret(kStargatePassword, s.sgPassword, s.sgPasswordUnopened);
    v.Int("Stargate", "BaseVariable", s.sgBaseVariable, 0, 9999);

    v.Bool("Control", "Enabled", s.controlEnabled);

    v.Bool("Mqtt", "Enabled", s.mqttEnabled);
    v.Text("Mqtt", "host", s.mqttHost, Check::NotEmpty);
    v.Int("Mqtt", "port", s.mqttPort, 1, 65535);
    v.Text("Mqtt", "user", s.mqttUser, Check::None);
    v.Secret(kMqttPassword, s.mqttPassword, s.mqttPasswordUnopened);
    v.Text("Mqtt", "TopicPrefix", s.mqttTopicPrefix, Check::Topic);
    v.Text("Mqtt", "DiscoveryPrefix", s.mqttDiscoveryPrefix, Check::Topic);
    v.Bool("Mqtt", "TLS", s.mqttTls);

    v.Bool("Mate3", "Enabled", s.mate3Enabled);
    v.Text("Mate3", "host", s.mate3Host, Check::None);
    v.Int("Mate3", "port", s.mate3Port, 1, 65535);
    v.Int("Mate3", "unit", s.mate3Unit, 0, 255);

    v.Bool("Web", "Enabled", s.webEnabled);
    v.Text("Web", "bind", s.webBind, Check::Addresses);
    v.Int("Web", "port", s.webPort, 1, 65535);
    v.Secret(kWebToken, s.webToken, s.webTokenUnopened);
    v.Text("Web", "AllowedHosts", s.webAllowedHosts, Check::None);
}

// Builds the map key of GeneralOnDisk. Loader and Saver both go through it with the table's
// spelling, so a lookup finds the record whatever the case used in the file.
std::string Name(const char* section, const char* key) {
    return std::string(section) + "/" + key;
}

// The password of `entry`, or `fallback` when there is none. A protected
// form that no store here opens is never sent as a password, and never
// replaced by a guess: it is kept in `unopened`.
std::string ReadPassword(const IniFile& ini, const PasswordEntry& entry,
                         const std::string& fallback, SecretStore* secrets, std::string& unopened,
                         std::vector<std::string>& problems, bool& plain) {
    // Cleared before any return, so an entry that opens now, or is gone, does not leave the
    // password counted as unknown from an earlier load.
    unopened.clear();
    if (!ini.ValueExists(entry.section, entry.key))
        return fallback;
    std::string stored = ini.ReadString(entry.section, entry.key, "");
    std::optional<std::string> secret;
    if (secrets != nullptr)
        secret = secrets->Reveal(entry.secretName, stored);
    // The store is asked before the form is tested: a text it opens is used even if
    // IsProtectedForm would have said something else about it.
    if (secret)
        return *secret;
    // A plain password of an older file, used as it is until the next save
    // protects it.
    if (!IsProtectedForm(stored)) {
        // An entry that is present but empty also ends here when no store claims it: it gives an
        // empty password, not the fallback, and is marked plain.
        plain = true;
        return stored;
    }
    unopened = stored;
    problems.push_back(std::string("The ") + entry.what + " password cannot be opened with " +
                       SecretPlace(stored) + "; it is kept as it is and no login is tried " +
                       "until the password is set again in the options.");
    return {};
}

// Keeps a missing key (no value) apart from a key with empty text. Saver fills in the first but
// respects the second when the owner emptied it.
std::optional<std::string> FileText(const IniFile& ini, const char* section, const char* key) {
    if (!ini.ValueExists(section, key))
        return std::nullopt;
    return ini.ReadString(section, key, "");
}

// Each method uses the field's present value as the default for a missing key, so the fields must
// hold the defaults before the walk. The members are references and borrowed pointers, good for
// one walk only.
struct Loader {
    const IniFile& ini;
    SecretStore* secrets;
    GeneralOnDisk* onDisk;
    std::vector<std::string>& problems;

    void Note(const char* section, const char* key, std::string valueText) {
        // Stores two texts: the raw one from the file and the one worked out from the value taken.
        // With Logging/Interval missing, the record is no file text and "60", and the next save
        // adds the key.
        if (onDisk != nullptr)
            onDisk->keys[Name(section, key)] = {FileText(ini, section, key), std::move(valueText)};
    }
    void Bool(const char* section, const char* key, bool& field) {
        field = ini.ReadBool(section, key, field);
        Note(section, key, BoolText(field));
    }
    void ReadOnlyBool(const char* section, const char* key, bool& field) {
        field = ini.ReadBool(section, key, field);
    }
    void Int(const char* section, const char* key, int& field, int, int) {
        field = ini.ReadInteger(section, key, field);
        Note(section, key, text::IntText(field));
    }
    void Float(const char* section, const char* key, double& field, double, double) {
        field = ini.ReadFloat(section, key, field);
        Note(section, key, text::FloatText(field));
    }
    void Text(const char* section, const char* key, std::string& field, Check) {
        field = ini.ReadString(section, key, field);
        Note(section, key, field);
    }
    void Table(const char* section, const char* key, acquisition::FxModeTable& field) {
        // The default goes in as text and comes back through the same conversion, so a missing key
        // leaves the field's mode table as it was.
        field = FxModeTableFromText(ini.ReadString(section, key, FxModeTableText(field)));
        Note(section, key, FxModeTableText(field));
    }
    void Secret(const PasswordEntry& entry, std::string& password, std::string& unopened) {
        bool plain = false;
        password = ReadPassword(ini, entry, password, secrets, unopened, problems, plain);
        // Note assigns a whole new Key, which sets plain back to false. The flag therefore has to
        // be stored after it; the other way round it would be lost and the plain entry would not
        // be sealed at the next save.
        Note(entry.section, entry.key, password);
        if (onDisk != nullptr)
            onDisk->keys[Name(entry.section, entry.key)].plain = plain;
    }
};

// Holds no state of its own between keys: what it decides comes from the record, the present ini
// text and the field. Without a record, every value is written.
struct Saver {
    IniFile& ini;
    SecretStore* secrets;
    GeneralOnDisk* onDisk;
    std::vector<std::string>& problems;

    // What the last read or save recorded of the key; none without a record.
    const GeneralOnDisk::Key* Recorded(const char* section, const char* key) const {
        if (onDisk == nullptr)
            return nullptr;
        const auto it = onDisk->keys.find(Name(section, key));
        // Points into the map. A later Put for the same key keeps the pointer valid but overwrites
        // what it points to, so read it before calling Put.
        return it == onDisk->keys.end() ? nullptr : &it->second;
    }
    // The program's own change, a key the file lacks, or one the owner left
    // as it was; otherwise the owner's text stays.
    bool Writes(const char* section, const char* key, const std::string& valueText) const {
        const GeneralOnDisk::Key* was = Recorded(section, key);
        // A change by the program wins even over an edit in the file. If 60 was loaded, the
        // program now has 45 and the ini says 30, then 45 is written.
        if (was == nullptr || was->valueText != valueText)
            return true;
        const std::optional<std::string> now = FileText(ini, section, key);
        // With the value still 60 and the ini now holding 30, this is false and 30 stays. The
        // record is left alone too, so the following saves decide the same way. A key that was
        // missing at load and has since been added by hand also differs, and stays.
        return !now || now == was->fileText;
    }
    void Put(const char* section, const char* key, const std::string& text,
             const std::string& valueText) {
        ini.WriteString(section, key, text);
        // The record follows each write, so the program's own text is not taken for an owner's
        // edit at the next save. Replacing the Key also clears plain, which is right because
        // Saver::Secret puts only protected forms here.
        if (onDisk != nullptr)
            onDisk->keys[Name(section, key)] = {text, valueText};
    }
    // For everything but passwords the text in the file and the text of the value are the same, so
    // one string serves for the comparison, the write and the record.
    void Value(const char* section, const char* key, const std::string& text) {
        if (Writes(section, key, text))
            Put(section, key, text, text);
    }
    void Bool(const char* section, const char* key, bool field) {
        Value(section, key, BoolText(field));
    }
    // Read, never written: a saved file does not grow the key.
    void ReadOnlyBool(const char*, const char*, bool) {}
    void Int(const char* section, const char* key, int field, int, int) {
        Value(section, key, text::IntText(field));
    }
    void Float(const char* section, const char* key, double field, double, double) {
        Value(section, key, text::FloatText(field));
    }
    void Text(const char* section, const char* key, const std::string& field, Check) {
        Value(section, key, field);
    }
    void Table(const char* section, const char* key, acquisition::FxModeTable field) {
        Value(section, key, FxModeTableText(field));
    }
    // Never in plain text: without a store the key is not written at all.
    // An unchanged password keeps the protected form the file holds: a new
    // seal would change the file's bytes with every save.
    void Secret(const PasswordEntry& entry, const std::string& password,
                const std::string& unopened) {
        const char* section = entry.section;
        const char* key = entry.key;
        const GeneralOnDisk::Key* was = Recorded(section, key);
        const std::optional<std::string> now = FileText(ini, section, key);
        // Three things can still need a write although the password is unchanged: the key is gone
        // from the ini, the entry is plain, or the store calls its form out of date. The two
        // returns below cover the rest.
        if (was != nullptr && was->valueText == password) {
            if (now && now != was->fileText)
                return; // the owner's new entry
            // An unknown password leaves its unopened entry in place. A known one stays only if it
            // was not plain and the store still calls the form current; with no store this test
            // fails, and the null check further down ends the call instead.
            if (now && (PasswordUnknown(password, unopened) ||
                        (!was->plain && secrets != nullptr && secrets->IsCurrent(*now))))
                return;
        }
        // Reached with an unknown password when the ini has lost the entry or there is no matching
        // record: the kept text is put back, so the secret can still be opened once its key is
        // there again. It is recorded with the empty password it stands for.
        if (PasswordUnknown(password, unopened)) {
            Put(section, key, unopened, password);
            return;
        }
        if (secrets == nullptr)
            return;
        try {
            // Protect runs while the arguments are worked out, before Put starts. If it throws,
            // neither the ini nor the record has changed, and the next save sees the same
            // difference and tries again.
            Put(section, key, secrets->Protect(entry.secretName, password), password);
        } catch (const std::exception& e) {
            problems.push_back(std::string("The ") + entry.what +
                               " password is not saved: " + e.what());
        }
    }
};

// A repeated section or key is never read, but a plain password in it is
// still a password in plain text: each is protected under a name of its own,
// so that it replaces no stored secret.
void ProtectRepeatedPasswords(IniFile& ini, SecretStore* secrets,
                              std::vector<std::string>& problems) {
    if (secrets == nullptr)
        return;
    for (const PasswordEntry& entry : kPasswords) {
        // The vector is a list of its own, so writing a value back does not disturb the loop over
        // it.
        const std::vector<std::string> values = ini.ReadAllValues(entry.section, entry.key);
        // Index 0 is the entry LoadGeneral reads and Saver::Secret has dealt with, so the loop
        // starts at 1. Names count from 1: the second MQTT password is stored as
        // "Mqtt/password#2", the third as "Mqtt/password#3".
        for (std::size_t n = 1; n < values.size(); ++n) {
            const std::string name = std::string(entry.secretName) + "#" + text::IntText(n + 1);
            // Empty values hold nothing to protect, and protected forms stay even if they cannot
            // be opened, since sealing one again would wrap the sealed text. Reveal comes last, so
            // the store is asked only about what is left.
            if (values[n].empty() || IsProtectedForm(values[n]) || secrets->Reveal(name, values[n]))
                continue;
            // The try stands inside the loop, so one value that fails is reported and the others
            // are still protected.
            try {
                ini.WriteNthValue(entry.section, entry.key, n, secrets->Protect(name, values[n]));
            } catch (const std::exception& e) {
                problems.push_back(std::string("The ") + entry.what +
                                   " password of a repeated entry is not protected: " + e.what());
            }
        }
    }
}

// The key table as `kestrano config` shows it.
struct Describer {
    // Filled in the order of the walk, so the list has the table's order. The fields visited must
    // be the defaults, because their texts become defaultText.
    std::vector<GeneralKey>& keys;
    void Add(const char* section, const char* key, Kind kind, Check check, double min, double max,
             std::string def) {
        keys.push_back({section, key, kind, check, min, max, std::move(def)});
    }
    void Bool(const char* section, const char* key, bool field) {
        Add(section, key, Kind::Bool, Check::None, 0, 1, BoolText(field));
    }
    void ReadOnlyBool(const char* section, const char* key, bool field) {
        // Listed as an ordinary bool, so it can be shown and checked although Saver does not write
        // it.
        Bool(section, key, field);
    }
    void Int(const char* section, const char* key, int field, int min, int max) {
        Add(section, key, Kind::Int, Check::None, min, max, text::IntText(field));
    }
    void Float(const char* section, const char* key, double field, double min, double max) {
        Add(section, key, Kind::Float, Check::None, min, max, text::FloatText(field));
    }
    void Text(const char* section, const char* key, const std::string& field, Check check) {
        Add(section, key, Kind::Text, check, 0, 0, field);
    }
    void Table(const char* section, const char* key, acquisition::FxModeTable field) {
        Add(section, key, Kind::Text, Check::ModeTable, 0, 0, FxModeTableText(field));
    }
    void Secret(const PasswordEntry& entry, const std::string& password, const std::string&) {
        // The dashboard refuses a token it could be guessed by.
        const Check check = std::string_view(entry.section) == "Web" ? Check::Token : Check::None;
        Add(entry.section, entry.key, Kind::Secret, check, 0, 0, password);
    }
};

// The text of one key of `s`, found by its name.
struct TextOf {
    // Visits the whole table and keeps the text of the matching key. With no match the text stays
    // empty, which looks the same as a key whose value is empty.
    const GeneralKey& want;
    std::string text;
    bool Is(const char* section, const char* key) const {
        // An exact comparison, case included: the key should come from GeneralKeys, which carries
        // the table's spelling.
        return want.section == section && want.key == key;
    }
    void Bool(const char* section, const char* key, bool field) {
        if (Is(section, key))
            text = BoolText(field);
    }
    void ReadOnlyBool(const char* section, const char* key, bool field) {
        Bool(section, key, field);
    }
    void Int(const char* section, const char* key, int field, int, int) {
        if (Is(section, key))
            text = text::IntText(field);
    }
    void Float(const char* section, const char* key, double field, double, double) {
        if (Is(section, key))
            text = text::FloatText(field);
    }
    void Text(const char* section, const char* key, const std::string& field, Check) {
        if (Is(section, key))
            text = field;
    }
    void Table(const char* section, const char* key, acquisition::FxModeTable field) {
        if (Is(section, key))
            text = FxModeTableText(field);
    }
    void Secret(const PasswordEntry& entry, const std::string& password, const std::string&) {
        if (Is(entry.section, entry.key))
            text = password;
    }
};

// The next word of `text` from `at` on, words between spaces.
bool NextWord(const std::string& text, std::size_t& at, std::string& word) {
    const std::size_t start = text.find_first_not_of(' ', at);
    if (start == std::string::npos)
        return false;
    const std::size_t end = text.find(' ', start);
    word = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    at = end == std::string::npos ? text.size() : end;
    return true;
}

bool IsIpAddress(const std::string& text) {
    // Sized for an IPv6 address, which also has room for the four bytes of an IPv4 one. The bytes
    // are thrown away; only the result of inet_pton counts, and that takes numeric addresses, not
    // host names.
    unsigned char buf[sizeof(in6_addr)];
    return ::inet_pton(AF_INET, text.c_str(), buf) == 1 ||
           ::inet_pton(AF_INET6, text.c_str(), buf) == 1;
}

} // namespace

std::vector<std::string> LoadGeneral(const IniFile& ini, GeneralSettings& s, SecretStore* secrets,
                                     GeneralOnDisk* onDisk) {
    std::vector<std::string> problems;
    // Must come before the walk: Loader falls back on the field's present value, so without the
    // reset a key removed from the file would keep its value from an earlier load.
    s = GeneralSettings{};
    if (onDisk != nullptr)
        onDisk->keys.clear();
    EachGeneral(s, Loader{ini, secrets, onDisk, problems});
    return problems;
}

std::vector<std::string> SaveGeneral(IniFile& ini, const GeneralSettings& s, SecretStore* secrets,
                                     GeneralOnDisk* onDisk) {
    std::vector<std::string> problems;
    // The walk settles the first entry of each password; only then are the repeated ones looked
    // at.
    EachGeneral(s, Saver{ini, secrets, onDisk, problems});
    ProtectRepeatedPasswords(ini, secrets, problems);
    return problems;
}

std::vector<GeneralKey> GeneralKeys() {
    std::vector<GeneralKey> keys;
    const GeneralSettings defaults;
    EachGeneral(defaults, Describer{keys});
    return keys;
}

std::string GeneralValueText(const GeneralSettings& s, const GeneralKey& key) {
    TextOf of{key, {}};
    // Passed as a named object, not a temporary as elsewhere, because the text found has to be
    // read after the walk. EachGeneral takes it by reference, so no copy gets the result instead.
    EachGeneral(s, of);
    return of.text;
}

std::string CheckGeneralValue(const GeneralKey& key, const std::string& value, std::string& text) {
    // The trimmed text is used for every kind but secrets, while the messages quote the value as
    // it was typed. `text` is assigned only when the value is accepted.
    const std::string v = text::Trim(value);
    const std::string name = key.section + "/" + key.key;
    const auto range = [&] {
        return " (" + text::FloatText(key.min) + " to " + text::FloatText(key.max) + ")";
    };
    switch (key.kind) {
    case Kind::Bool:
        if (v == "1" || text::SameText(v, "true") || text::SameText(v, "yes") ||
            text::SameText(v, "on"))
            text = "1";
        else if (v == "0" || text::SameText(v, "false") || text::SameText(v, "no") ||
                 text::SameText(v, "off"))
            text = "0";
        else
            return name + " is 1 or 0 (on or off), not '" + value + "'";
        return {};
    case Kind::Int: {
        int n = 0;
        // The limits are doubles, which hold these ints exactly. For Mate/Port, 1 to 256, both "1"
        // and "256" pass and "0" is refused.
        if (!text::TryStrToInt(v, n) || n < key.min || n > key.max)
            return name + " is a whole number" + range() + ", not '" + value + "'";
        text = text::IntText(n);
        return {};
    }
    case Kind::Float: {
        double d = 0;
        // Written as "not within" and not as "below or above", because a NaN fails both
        // comparisons and is refused this way.
        if (!text::TryStrToFloat(v, d) || !(d >= key.min && d <= key.max))
            return name + " is a number" + range() + ", not '" + value + "'";
        text = text::FloatText(d);
        return {};
    }
    case Kind::Secret:
        // The length is that of the untrimmed value, and that value is also what is kept, since
        // spaces may belong to a password. For a token, 0 characters pass, 1 to 15 are refused and
        // 16 pass.
        if (key.check == Check::Token && !value.empty() && value.size() < 16)
            return name + " is empty (no login) or 16 characters or more";
        text = value;
        return {};
    case Kind::Text:
        break;
    }
    // Only Kind::Text gets here; the other kinds have returned. A `break` below means that the
    // trimmed text is accepted as it is.
    switch (key.check) {
    case Check::None:
    case Check::Token:
        break;
    case Check::NotEmpty:
        if (v.empty())
            return name + " may not be empty";
        break;
    case Check::Device:
        // An empty device is allowed, as matePort then applies. Otherwise the path must exist at
        // the time of the check; stat follows symbolic links, so a link to a character device
        // passes. The device is not opened.
        if (!v.empty()) {
            struct stat st {};
            if (::stat(v.c_str(), &st) != 0)
                return name + ": " + v + ": " + std::strerror(errno);
            if (!S_ISCHR(st.st_mode))
                return name + ": " + v + " is no serial device";
        }
        break;
    case Check::Addresses: {
        // One address, or several between commas or spaces; "::" is every one.
        std::string list = v;
        // Commas become spaces in a working copy only, so that NextWord splits at both; the file
        // gets the list as the owner wrote it.
        for (char& c : list)
            if (c == ',')
                c = ' ';
        std::string word;
        bool any = false;
        for (std::size_t at = 0; NextWord(list, at, word);) {
            any = true;
            if (!IsIpAddress(word))
                return name +
                       " is an IPv4 or IPv6 address, or several (127.0.0.1 this machine "
                       "only, 0.0.0.0 or :: every network), not '" +
                       value + "'";
        }
        // Catches text that is not empty but holds no address, such as a single comma.
        if (!any)
            return name + " may not be empty";
        break;
    }
    case Check::Topic:
        // '#' and '+' are wildcards in MQTT subscriptions and are not allowed in a topic that is
        // published to. The empty test has to come first, since front() and back() need at least
        // one character.
        if (v.empty() || v.find_first_of("#+") != std::string::npos || v.front() == '/' ||
            v.back() == '/')
            return name + " is a topic without '#', '+' or a '/' at either end, not '" + value +
                   "'";
        break;
    case Check::ModeTable:
        if (v != "3.30" && !text::SameText(v, "classic"))
            return name + " is 3.30 or classic, not '" + value + "'";
        // The round trip gives the spelling a save would write, whatever case was typed. It
        // returns at once because the assignment after the switch would put the typed text back.
        text = FxModeTableText(FxModeTableFromText(v));
        return {};
    }
    text = v;
    return {};
}

bool StartSettingsFile(IniFile& ini) {
    // Tests that the key is there, not its value: an owner who turned logging off keeps it off.
    if (ini.ValueExists("Logging", "Enabled"))
        return false;
    ini.WriteBool("Logging", "Enabled", true);
    return true;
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
    // Both branches write the same four values under the same names; only the order of the calls
    // differs.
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
    // Drops doubled slashes at the end until one is left: "/opt/app//" becomes "/opt/app/", and
    // "//" becomes "/". The size test keeps the look at the last but one character within the
    // string.
    while (dir.size() > 1 && dir.back() == '/' && dir[dir.size() - 2] == '/')
        dir.pop_back();
    // An empty folder stays empty, so a file name added to it remains relative; adding a slash
    // would make it point to the root.
    if (!dir.empty() && dir.back() != '/')
        dir += '/';
    return dir;
}

} // namespace kestrano::settings
