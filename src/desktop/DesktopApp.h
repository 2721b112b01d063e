#pragma once
// Entry point of the desktop program for its main().

#include <string>

namespace kestrano::desktop {

// Runs the desktop program until it is shut down. An empty `appDir` means
// the default folder (DefaultAppDir of the executable's folder). Returns the
// process exit code.
int RunDesktop(int argc, char** argv, const std::string& appDir);

} // namespace kestrano::desktop
