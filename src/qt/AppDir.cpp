/*
 * Settles which folder the program works in and claims it for this one process. The default comes
 * from the executable's location and the environment; the chosen folder must then exist and its
 * lock be won before sample data may be copied in. Results travel as strings: an empty one means
 * success from the lock step, but failure from the folder lookup.
 */
#include "qt/AppDir.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sys/file.h>
#include <unistd.h>

namespace kestrano {

namespace {

std::string EnvOrEmpty(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

} // namespace

// An absolute path in the variable wins; a relative one is passed over like an unset one.
// Otherwise the link names the running binary, so /opt/k/bin/app gives /opt/k/bin, and "." stands
// in when the link cannot be read.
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
    fs::create_directories(dir / "logs", ec);
    // A folder that cannot be made shows up as the first save's error.
    return dir.string() + "/";
}

std::string LockAppDir(const std::string& dir) {
    const std::string path = (std::filesystem::path(dir) / ".kestrano.lock").string();
    // Opened without O_TRUNC, because the file may hold the running process's id, which the
    // message below needs. O_CLOEXEC keeps a program started by exec from inheriting the
    // descriptor and, with it, the lock.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return "cannot open " + path + ": " + std::strerror(errno);
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Saved first, since reading the file and closing the descriptor may change errno.
        const int err = errno;
        std::string holder;
        std::ifstream(path) >> holder;
        ::close(fd);
        if (err != EWOULDBLOCK)
            return "cannot lock " + path + ": " + std::strerror(err);
        return "another Kestrano" + (holder.empty() ? "" : " (process " + holder + ")") +
               " is already running in '" + dir + "'";
    }
    // The process id is only for the message above; the lock is the flock.
    const std::string pid = std::to_string(::getpid()) + "\n";
    if (::ftruncate(fd, 0) != 0 ||
        ::write(fd, pid.data(), pid.size()) != static_cast<ssize_t>(pid.size())) {
        // A lock without the id still keeps a second program out.
    }
    return {}; // fd stays open, and locked, until the process ends
}

std::string SeedSampleData(const std::string& appDir, const std::string& executableDir) {
    namespace fs = std::filesystem;
    const fs::path dir(appDir);
    // From /usr/bin this gives /usr/share/kestrano/sample/data.txt.
    const fs::path sample =
        (fs::path(executableDir) / ".." / "share" / "kestrano" / "sample" / "data.txt")
            .lexically_normal();
    std::error_code ec;
    // Either file marks a folder already in use, which is left as it is.
    if (fs::exists(dir / "solvik.ini", ec) || fs::exists(dir / "data.txt", ec) ||
        !fs::is_regular_file(sample, ec))
        return {};
    if (!fs::copy_file(sample, dir / "data.txt", ec))
        return {};
    return "Kestrano: no data.txt here, so the sample day from " + sample.string() +
           " plays as test data. For a real MATE set Stream=1 in section General of " +
           (dir / "solvik.ini").string() + " and Port or Device in section Mate.";
}

std::string ResolveAppDir(const std::string& given, std::string& error) {
    const std::string exeDir = ProgramDir();
    std::string dir = given.empty() ? DefaultAppDir(exeDir) : given;
    std::error_code ec;
    if (!std::filesystem::is_directory(dir, ec)) {
        error = "folder '" + dir + "' does not exist";
        return {};
    }
    // Locking comes before seeding, so a process that loses the lock writes no sample data into a
    // folder another one is using.
    error = LockAppDir(dir);
    if (!error.empty())
        return {};
    const std::string seeded = SeedSampleData(dir, exeDir);
    if (!seeded.empty())
        std::printf("%s\n", seeded.c_str());
    return dir;
}

std::string ResolveAppDir(const std::string& given) {
    std::string error;
    std::string dir = ResolveAppDir(given, error);
    if (dir.empty())
        std::fprintf(stderr, "kestrano: %s\n", error.c_str());
    return dir;
}

} // namespace kestrano
