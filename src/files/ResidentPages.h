#pragma once
// Letting go of file pages a process no longer uses (Linux).

#include <cstddef>

namespace kestrano::files {

// Drops this process's resident pages of every read-only file mapping none
// of whose pages was ever written (smaps "Anonymous: 0 kB"): each such page
// is the file's own bytes, so a later use reads it back unchanged from the
// page cache. A mapping written once (relocations made read-only after, a
// private copy) is left alone. Returns the number of mappings dropped; 0
// where /proc/self/smaps cannot be read.
std::size_t DropCleanFilePages();

} // namespace kestrano::files
