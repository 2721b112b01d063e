#pragma once
// Where the program keeps solvik.ini, its logs and its data file when no
// folder is given on the command line.

#include <string>

namespace kestrano {

// `executableDir` when the user may write to it (a copy unpacked in a folder
// of one's own). Installed under a folder the user cannot write to, the
// per-user data folder instead: $XDG_DATA_HOME/kestrano/, by default
// ~/.local/share/kestrano/, made on first start together with its logs/
// folder, because the day logs need it.
std::string DefaultAppDir(const std::string& executableDir);

// The folder the program runs in: `given` (from --app-dir) or else the
// default beside the running executable. Empty, after saying why on standard
// error, when that folder does not exist. Needs the Qt application object.
std::string ResolveAppDir(const std::string& given);

} // namespace kestrano
