#include "Launch.h"

#include "qt/AppDir.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace kestrano {

namespace {

constexpr const char* kDesktopName = "kestrano-desktop";

bool Set(const char* name) {
    const char* v = std::getenv(name);
    return v && *v;
}

std::string Candidate(const std::string& programDir, int which) {
    // KESTRANO_DESKTOP_DIR: the package's libexec folder relative to its bin
    // folder, from the build's install layout.
    return which == 0 ? programDir + "/" + kDesktopName
                      : programDir + "/" KESTRANO_DESKTOP_DIR "/" + kDesktopName;
}

} // namespace

bool DisplayAvailable() {
    return Set("WAYLAND_DISPLAY") || Set("DISPLAY") || Set("QT_QPA_PLATFORM");
}

std::string FindDesktopProgram(const std::string& programDir) {
    for (int which = 0; which < 2; ++which) {
        const std::string path = Candidate(programDir, which);
        if (::access(path.c_str(), X_OK) == 0)
            return path;
    }
    return {};
}

std::string ExecDesktop(const std::string& programDir, char** argv) {
    const std::string path = FindDesktopProgram(programDir);
    if (path.empty())
        return "the desktop program is not installed (no " + Candidate(programDir, 0) + " or " +
               Candidate(programDir, 1) + ")";
    ::setenv(kProgramDirVariable, programDir.c_str(), 1);
    std::fflush(nullptr);
    ::execv(path.c_str(), argv);
    const int err = errno;
    ::unsetenv(kProgramDirVariable);
    return "cannot start the desktop program " + path + ": " + std::strerror(err);
}

} // namespace kestrano
