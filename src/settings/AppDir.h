#pragma once
// Where the program keeps solvik.ini, its logs and its data file when no
// folder is given on the command line.

#include <string>

namespace kestrano::settings {

// Set by `kestrano` for the desktop program it starts, which may live in a
// libexec folder: the folder of `kestrano` itself.
inline constexpr const char* kProgramDirVariable = "KESTRANO_PROGRAM_DIR";

// The folder of the `kestrano` executable: KESTRANO_PROGRAM_DIR when it is
// set, else the folder of the running executable. The default data folder
// and the installed sample day are found from it.
std::string ProgramDir();

// `executableDir` when the user may write to it (a copy unpacked in a folder
// of one's own). Installed under a folder the user cannot write to, the
// per-user data folder instead: $XDG_DATA_HOME/kestrano/, by default
// ~/.local/share/kestrano/, made on first start together with its logs/
// folder, because the day logs need it.
std::string DefaultAppDir(const std::string& executableDir);

// Holds <dir>/.kestrano.lock for the life of the process, so that two
// programs never write one settings file and one set of logs. The kernel
// drops the lock when the process ends, by a crash too. A folder that
// refuses the new lock file has its solvik.ini locked instead (or, without
// one, the folder itself). Empty on success, else the reason to tell the
// user.
std::string LockAppDir(const std::string& dir);

// The process that holds the lock of `dir` now, as the kernel lists it
// (/proc/locks), or 0 when none does.
int LockHolder(const std::string& dir);

// A fresh folder (no solvik.ini, no data.txt) gets the sample day installed
// with the program (<executableDir>/../share/kestrano/sample/data.txt) as its
// test data, so the first start shows a day rather than "File not found".
// Returns the line to tell the user, empty when nothing was copied.
std::string SeedSampleData(const std::string& appDir, const std::string& executableDir);

// A folder without a solvik.ini gets one with logging on, so that a new
// owner's day logs (prior days, recovery, averages) start on the first day.
// Returns the line to tell the user, empty when the file was there.
std::string SeedSettings(const std::string& appDir);

// The folder the program runs in: `given` (from --app-dir) or else the
// default beside ProgramDir(), locked for this process and seeded
// with the sample day when fresh. Empty, with the reason in `error`, when
// that folder does not exist or another Kestrano runs in it.
std::string ResolveAppDir(const std::string& given, std::string& error);
// The same, saying the reason on standard error.
std::string ResolveAppDir(const std::string& given);

} // namespace kestrano::settings
