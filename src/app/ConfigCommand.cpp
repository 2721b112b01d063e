#include "ConfigCommand.h"

#include "settings/AppDir.h"
#include "settings/SecretStore.h"
#include "settings/SecretStores.h"
#include "settings/Settings.h"
#include "text/Text.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <ostream>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrano::app {

namespace {

constexpr const char* kUsage = "usage: kestrano config list [--app-dir DIR]\n"
                               "       kestrano config get SECTION/KEY [--app-dir DIR]\n"
                               "       kestrano config set SECTION/KEY VALUE [--app-dir DIR]";

std::optional<settings::GeneralKey> FindKey(const std::string& name) {
    const std::size_t slash = name.find('/');
    if (slash == std::string::npos)
        return std::nullopt;
    for (const settings::GeneralKey& k : settings::GeneralKeys())
        if (text::SameText(k.section, name.substr(0, slash)) &&
            text::SameText(k.key, name.substr(slash + 1)))
            return k;
    return std::nullopt;
}

// What is shown of a password: never the password.
std::string SecretShown(const settings::IniFile& ini, const settings::GeneralKey& key) {
    if (!ini.ValueExists(key.section, key.key))
        return key.defaultText.empty() ? "(none)" : "(the default)";
    const std::string stored = ini.ReadString(key.section, key.key, "");
    if (settings::IsProtectedForm(stored))
        return "(sealed)";
    return stored.empty() ? "(none)" : "(plain text: sealed at the next save)";
}

std::string Shown(const settings::IniFile& ini, const settings::GeneralSettings& s,
                  const settings::GeneralKey& key) {
    return key.kind == settings::GeneralKey::Kind::Secret ? SecretShown(ini, key)
                                                          : settings::GeneralValueText(s, key);
}

std::optional<struct stat> StatOf(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return std::nullopt;
    return st;
}

// The owner of the folder, or of the file in it, when that is not the one
// running this command: root setting the service account's settings.
std::optional<struct stat> OtherOwner(const std::string& appDir, const std::string& path) {
    std::optional<struct stat> st = StatOf(path);
    if (!st)
        st = StatOf(appDir);
    if (st && st->st_uid != ::geteuid())
        return st;
    return std::nullopt;
}

// Seals `password` as the program that runs in the folder will open it: a
// service keeps its key in its state folder, which is its app folder, so a
// folder of another user's, or one that holds a secret.key, gets the key
// there (made for that user); one's own folder gets one's own store.
std::string Seal(const std::string& appDir, const std::string& path,
                 const settings::GeneralKey& key, const std::string& password) {
    const std::string name = key.section + "/" + key.key;
    const std::optional<struct stat> other = OtherOwner(appDir, path);
    const std::string keyPath = appDir + "secret.key";
    if (!other && !StatOf(keyPath))
        return settings::MakeSecretStore(appDir)->Protect(name, password);
    // A key handed to the unit as a credential is named the way the unit
    // names it: CREDENTIALS_DIRECTORY given to this command.
    ::setenv("STATE_DIRECTORY", appDir.c_str(), 1);
    const bool made = !StatOf(keyPath);
    std::string sealed = settings::KeyFileStore().Protect(name, password);
    if (made && other) {
        [[maybe_unused]] const int given = ::chown(keyPath.c_str(), other->st_uid, other->st_gid);
    }
    return sealed;
}

// The process holding the folder's lock, asked to read the settings again
// when it is the service; the desktop keeps what the owner set on disk and
// takes it at its next start.
void AskToReload(const std::string& appDir, std::ostream& out, std::ostream& err) {
    const int pid = settings::LockHolder(appDir);
    if (pid <= 0) {
        out << "No Kestrano runs in " << appDir << " now; it reads the value when it starts.\n";
        return;
    }
    std::string comm;
    std::ifstream("/proc/" + std::to_string(pid) + "/comm") >> comm;
    // The kernel keeps 15 characters of the name.
    if (comm.rfind("kestrano-servic", 0) != 0) {
        out << "Kestrano (process " << pid << ", " << comm << ") runs in " << appDir
            << ": it keeps the value on disk and takes it when it starts again.\n";
        return;
    }
    if (::kill(pid, SIGHUP) != 0) {
        err << "kestrano config: cannot ask the service (process " << pid
            << ") to read its settings again: " << std::strerror(errno) << '\n';
        return;
    }
    out << "Asked the service (process " << pid << ") to read its settings again.\n";
}

int List(const settings::IniFile& ini, const std::vector<std::string>& args, std::ostream& out,
         std::ostream& err) {
    if (!args.empty()) {
        err << kUsage << '\n';
        return 2;
    }
    settings::GeneralSettings s;
    settings::LoadGeneral(ini, s, nullptr);
    for (const settings::GeneralKey& key : settings::GeneralKeys())
        out << key.section << '/' << key.key << '=' << Shown(ini, s, key) << '\n';
    return 0;
}

int Set(const std::string& appDir, const settings::GeneralKey& key, const std::string& value,
        std::ostream& out, std::ostream& err) {
    std::string text;
    if (const std::string why = settings::CheckGeneralValue(key, value, text); !why.empty()) {
        err << "kestrano config: " << why << '\n';
        return 2;
    }
    const std::string path = settings::SettingsFileName(appDir);
    const bool fresh = !StatOf(path);
    try {
        if (key.kind == settings::GeneralKey::Kind::Secret)
            text = Seal(appDir, path, key, text);
        settings::IniFile ini(path);
        if (!ini.ReadProblem().empty()) {
            err << "kestrano config: " << ini.ReadProblem() << '\n';
            return 1;
        }
        const bool started = settings::StartSettingsFile(ini);
        ini.WriteString(key.section, key.key, text);
        ini.Save();
        if (fresh) {
            // A new file in the service account's folder is that account's.
            if (const std::optional<struct stat> dir = OtherOwner(appDir, appDir)) {
                [[maybe_unused]] const int given = ::chown(path.c_str(), dir->st_uid, dir->st_gid);
            }
        }
        if (started)
            out << "A new " << path << " with logging on (Logging/Enabled=1).\n";
    } catch (const std::exception& e) {
        err << "kestrano config: " << e.what() << '\n';
        return 1;
    }
    AskToReload(appDir, out, err);
    return 0;
}

} // namespace

int RunConfigCommand(const std::vector<std::string>& args, const std::string& appDir,
                     std::ostream& out, std::ostream& err) {
    if (args.empty()) {
        err << kUsage << '\n';
        return 2;
    }
    const std::string& verb = args[0];
    const std::vector<std::string> rest(args.begin() + 1, args.end());
    if (verb == "list") {
        const settings::IniFile ini(settings::SettingsFileName(appDir));
        if (!ini.ReadProblem().empty()) {
            err << "kestrano config: " << ini.ReadProblem() << '\n';
            return 1;
        }
        return List(ini, rest, out, err);
    }
    const bool get = verb == "get" && rest.size() == 1;
    const bool set = verb == "set" && rest.size() == 2;
    if (!get && !set) {
        err << kUsage << '\n';
        return 2;
    }
    const std::optional<settings::GeneralKey> key = FindKey(rest[0]);
    if (!key) {
        err << "kestrano config: there is no setting '" << rest[0]
            << "' (kestrano config list shows them all)\n";
        return 2;
    }
    if (set)
        return Set(appDir, *key, rest[1], out, err);
    const settings::IniFile ini(settings::SettingsFileName(appDir));
    if (!ini.ReadProblem().empty()) {
        err << "kestrano config: " << ini.ReadProblem() << '\n';
        return 1;
    }
    settings::GeneralSettings s;
    settings::LoadGeneral(ini, s, nullptr);
    out << Shown(ini, s, *key) << '\n';
    return 0;
}

} // namespace kestrano::app
