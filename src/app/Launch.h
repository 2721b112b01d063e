#pragma once
// The core executable links no window system; with a display it hands over
// to the desktop program, a separate executable.

#include <string>

namespace kestrano {

// True when a window system can be reached: a Wayland or X display, or a
// Qt platform named in QT_QPA_PLATFORM.
bool DisplayAvailable();

// The desktop program of the core executable in `programDir`: beside it (a
// build tree, a folder unpacked by hand), else in the package's libexec
// folder. Empty when neither is there.
std::string FindDesktopProgram(const std::string& programDir);

// Replaces this process by the desktop program with the same arguments,
// telling it the core's folder (where the default data folder and the
// sample day are looked for). Returns only when that failed, with the
// reason to tell the user.
std::string ExecDesktop(const std::string& programDir, char** argv);

} // namespace kestrano
