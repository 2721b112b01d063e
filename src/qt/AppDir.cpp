#include "qt/AppDir.h"

#include <QCoreApplication>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <unistd.h>

namespace kestrano {

namespace {

std::string EnvOrEmpty(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

} // namespace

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

std::string ResolveAppDir(const std::string& given) {
    const std::string dir =
        given.empty() ? DefaultAppDir(QCoreApplication::applicationDirPath().toStdString()) : given;
    std::error_code ec;
    if (!std::filesystem::is_directory(dir, ec)) {
        std::fprintf(stderr, "kestrano: folder '%s' does not exist\n", dir.c_str());
        return {};
    }
    return dir;
}

} // namespace kestrano
