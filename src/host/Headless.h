#pragma once
// The headless service: the main controller on Qt Core's event loop with the
// serial line, the MQTT client, the dashboard and the command socket, its
// status texts and messages on standard output and error. No window system.

#include <string>

namespace kestrano::host {

// Runs the service until it is shut down. An empty `appDir` means the
// default folder (DefaultAppDir of the executable's folder); `version` is
// named in the first line. Returns the process exit code.
int RunHeadless(int argc, char** argv, const std::string& appDir, const std::string& version);

} // namespace kestrano::host
