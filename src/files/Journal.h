#pragma once
// Priorities for the journal. Under systemd, standard output and error are
// a stream the journal reads, and JOURNAL_STREAM names it ("device:inode");
// a line that starts with "<3>" or "<4>" there is an error or a warning
// (sd-daemon(3)), so `journalctl -p err` finds the program's errors. A
// terminal, a pipe or a file gets the plain line.

#include <string>

namespace kestrano::files {

enum class JournalPriority { Error = 3, Warning = 4 };

// True when the journal reads file descriptor `fd`: its device and inode are
// those JOURNAL_STREAM names.
bool JournalReads(int fd);

// "<3>" or "<4>" when the journal reads `fd`, else empty.
std::string JournalPrefix(int fd, JournalPriority priority);

} // namespace kestrano::files
