#include "settings/AppDir.h"

#include "files/Journal.h"
#include "settings/LogNames.h"
#include "settings/Settings.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <vector>

namespace kestrano::settings {

namespace {

std::string EnvOrEmpty(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

} // namespace

std::string ProgramDir() {
    std::string given = EnvOrEmpty(kProgramDirVariable);
    if (!given.empty() && given.front() == '/')
        return given;
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string(".") : exe.parent_path().string();
}

std::string DefaultAppDir(const std::string& executableDir) {
    if (::access(executableDir.c_str(), W_OK) == 0)
        return executableDir;
    namespace fs = std::filesystem;
    // A relative XDG_DATA_HOME is invalid and is to be ignored.
    fs::path base = EnvOrEmpty("XDG_DATA_HOME");
    if (base.empty() || base.is_relative()) {
        const std::string home = EnvOrEmpty("HOME");
        if (home.empty())
            return executableDir; // nowhere better to go
        base = fs::path(home) / ".local" / "share";
    }
    const fs::path dir = base / "kestrano";
    std::error_code ec;
    fs::create_directories(dir / kLogsFolder, ec);
    // A folder that cannot be made shows up as the first save's error.
    return dir.string() + "/";
}

namespace {

// What a folder's lock is taken on, in the order tried: the lock file, the
// settings file where the folder refuses new files (saves then write it in
// place, so it stays the same file), and the folder itself where neither
// is there.
std::vector<std::string> LockCandidates(const std::string& dir) {
    const std::filesystem::path d(dir);
    return {(d / ".kestrano.lock").string(), (d / kSettingsFile).string(), d.string()};
}

bool Refused(int err) {
    return err == EACCES || err == EPERM || err == EROFS;
}

// The lock file opened for the lock: made when missing; one the folder
// refuses to make falls back on the next candidate.
int OpenLock(const std::string& dir, std::string& path, bool& writable) {
    const std::vector<std::string> candidates = LockCandidates(dir);
    path = candidates[0];
    writable = true;
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd >= 0 || !Refused(errno))
        return fd;
    writable = false;
    // A lock file of another user's (root started the program once) still
    // locks when opened for reading.
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd >= 0 || errno != ENOENT)
        return fd;
    path = candidates[1];
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0 || errno != ENOENT)
        return fd;
    path = candidates[2];
    return ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

} // namespace

int LockHolder(const std::string& dir) {
    std::ifstream locks("/proc/locks");
    std::vector<std::string> lines;
    for (std::string line; std::getline(locks, line);)
        lines.push_back(line);
    for (const std::string& path : LockCandidates(dir)) {
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0)
            continue;
        // "1: FLOCK  ADVISORY  WRITE 1234 08:01:5678 0 EOF": the device in
        // hexadecimal major:minor, then the inode.
        char id[64];
        std::snprintf(id, sizeof id, "%02x:%02x:%llu", ::major(st.st_dev), ::minor(st.st_dev),
                      static_cast<unsigned long long>(st.st_ino));
        for (const std::string& line : lines) {
            std::istringstream in(line);
            std::string number, kind, advisory, mode, pid, where;
            in >> number >> kind;
            if (kind == "->")
                in >> kind; // a waiter, not a holder
            else if (kind == "FLOCK" && in >> advisory >> mode >> pid >> where && where == id)
                return std::atoi(pid.c_str());
        }
    }
    return 0;
}

std::string LockAppDir(const std::string& dir) {
    std::string path;
    bool writable = false;
    const int fd = OpenLock(dir, path, writable);
    if (fd < 0)
        return "cannot open " + path + ": " + std::strerror(errno);
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        ::close(fd);
        if (err != EWOULDBLOCK)
            return "cannot lock " + path + ": " + std::strerror(err);
        const int holder = LockHolder(dir);
        return "another Kestrano" +
               (holder > 0 ? " (process " + std::to_string(holder) + ")" : "") +
               " is already running in '" + dir + "'";
    }
    // The process id is for people who look; the lock is the flock.
    const std::string pid = std::to_string(::getpid()) + "\n";
    if (writable && (::ftruncate(fd, 0) != 0 ||
                     ::write(fd, pid.data(), pid.size()) != static_cast<ssize_t>(pid.size()))) {
        // A lock without the id still keeps a second program out.
    }
    return {}; // fd stays open, and locked, until the process ends
}

std::string SeedSampleData(const std::string& appDir, const std::string& executableDir) {
    namespace fs = std::filesystem;
    const fs::path dir(appDir);
    const fs::path sample =
        (fs::path(executableDir) / ".." / "share" / "kestrano" / "sample" / "data.txt")
            .lexically_normal();
    std::error_code ec;
    if (fs::exists(dir / kSettingsFile, ec) || fs::exists(dir / "data.txt", ec) ||
        !fs::is_regular_file(sample, ec))
        return {};
    if (!fs::copy_file(sample, dir / "data.txt", ec))
        return {};
    return "Kestrano: no data.txt here, so the sample day from " + sample.string() +
           " plays as test data. For a real MATE: kestrano config set Mate/Device /dev/ttyUSB0 "
           "and kestrano config set General/Stream 1 (with --app-dir " +
           dir.string() + ").";
}

std::string SeedSettings(const std::string& appDir) {
    const std::string path = (std::filesystem::path(appDir) / kSettingsFile).string();
    std::error_code ec;
    if (std::filesystem::exists(path, ec) || ec)
        return {};
    try {
        settings::IniFile ini(path);
        if (!settings::StartSettingsFile(ini))
            return {};
        ini.Save();
    } catch (const std::exception&) {
        return {}; // the first save says why
    }
    return "Kestrano: a new " + path + " with logging on (Logging/Enabled=1): the day logs in " +
           (std::filesystem::path(appDir) / kLogsFolder).string() +
           "/ give the prior-day charts and their CSV, recovery of the statistics and the "
           "month's average day.";
}

std::string ResolveAppDir(const std::string& given, std::string& error) {
    const std::string exeDir = ProgramDir();
    std::string dir = given.empty() ? DefaultAppDir(exeDir) : given;
    std::error_code ec;
    if (!std::filesystem::is_directory(dir, ec)) {
        error = "folder '" + dir + "' does not exist";
        return {};
    }
    error = LockAppDir(dir);
    if (!error.empty())
        return {};
    // The sample first: it plays only in a folder without a solvik.ini.
    for (const std::string& seeded : {SeedSampleData(dir, exeDir), SeedSettings(dir)})
        if (!seeded.empty())
            std::printf("%s\n", seeded.c_str());
    return dir;
}

std::string ResolveAppDir(const std::string& given) {
    std::string error;
    std::string dir = ResolveAppDir(given, error);
    if (dir.empty())
        std::fprintf(stderr, "%skestrano: %s\n",
                     files::JournalPrefix(STDERR_FILENO, files::JournalPriority::Error).c_str(),
                     error.c_str());
    return dir;
}

} // namespace kestrano::settings
