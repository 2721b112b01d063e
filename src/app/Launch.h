#pragma once
// `kestrano` is a small front that links neither Qt nor the libraries of the
// service: it answers --help, --version and the history commands itself and
// hands everything else to one of two programs of its own, the headless
// service or, with a display, the desktop.

#include <string>

namespace kestrano::app {

inline constexpr const char* kDesktopProgram = "kestrano-desktop";
inline constexpr const char* kServiceProgram = "kestrano-service";

// True when a window system can be reached: a Wayland or X display, or a
// Qt platform named in QT_QPA_PLATFORM.
bool DisplayAvailable();

// The program `name` of the front in `programDir`: beside it (a build tree,
// a folder unpacked by hand), else in the package's libexec folder. Empty
// when neither is there.
std::string FindProgram(const std::string& programDir, const char* name);

// Replaces this process by the program `name` with the same arguments,
// telling it the front's folder (where the default data folder and the
// sample day are looked for). Returns only when that failed, with the
// reason to tell the user.
std::string ExecProgram(const std::string& programDir, const char* name, char** argv);

} // namespace kestrano::app
