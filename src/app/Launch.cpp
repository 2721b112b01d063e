/*
 * Finds one of the two programs on disk and turns the current process into it. ExecProgram looks
 * the file up with FindProgram, puts the front's folder into the environment for the new program
 * and calls execv. Coming back at all means failure, so the result is an error text and the caller
 * may go on with another program.
 */
#include "Launch.h"

#include "settings/AppDir.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace kestrano::app {

namespace {

bool Set(const char* name) {
    const char* v = std::getenv(name);
    return v && *v;
}

std::string Candidate(const std::string& programDir, const char* name, int which) {
    // KESTRANO_LIBEXEC_DIR: the package's libexec folder relative to its bin
    // folder, from the build's install layout.
    return which == 0 ? programDir + "/" + name : programDir + "/" KESTRANO_LIBEXEC_DIR "/" + name;
}

} // namespace

bool DisplayAvailable() {
    return Set("WAYLAND_DISPLAY") || Set("DISPLAY") || Set("QT_QPA_PLATFORM");
}

std::string FindProgram(const std::string& programDir, const char* name) {
    // The order decides: a file beside the front wins over one in the libexec folder.
    for (int which = 0; which < 2; ++which) {
        std::string path = Candidate(programDir, name, which);
        if (::access(path.c_str(), X_OK) == 0)
            return path;
    }
    return {};
}

std::string ExecProgram(const std::string& programDir, const char* name, char** argv) {
    const std::string path = FindProgram(programDir, name);
    const std::string what =
        name == std::string(kDesktopProgram) ? "the desktop program" : "the service program";
    if (path.empty())
        return what + " is not installed (no " + Candidate(programDir, name, 0) + " or " +
               Candidate(programDir, name, 1) + ")";
    ::setenv(settings::kProgramDirVariable, programDir.c_str(), 1);
    // Text still in stdio buffers would be lost when execv replaces the process.
    std::fflush(nullptr);
    ::execv(path.c_str(), argv);
    // Saved first, since unsetenv may change errno.
    const int err = errno;
    ::unsetenv(settings::kProgramDirVariable);
    return "cannot start " + what + " " + path + ": " + std::strerror(err);
}

} // namespace kestrano::app
