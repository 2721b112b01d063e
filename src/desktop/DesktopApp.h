#pragma once
// Entry points of the desktop program for main().

#include <string>

namespace kestrano {

// True when a window system can be reached: a Wayland or X display, or a
// Qt platform named in QT_QPA_PLATFORM.
bool DisplayAvailable();

// Runs the desktop program until it is shut down. An empty `appDir` means
// the default folder (DefaultAppDir of the executable's folder). Returns the
// process exit code.
int RunDesktop(int argc, char** argv, const std::string& appDir);

} // namespace kestrano
