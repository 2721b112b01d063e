/*
 * Walks the smaps listing once, remembering the address range from each mapping's header line
 * until its "Anonymous:" line decides whether madvise drops the pages.
 */
#include "files/ResidentPages.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/mman.h>

namespace kestrano::files {

std::size_t DropCleanFilePages() {
    std::ifstream smaps("/proc/self/smaps");
    std::string line;
    unsigned long from = 0;
    unsigned long to = 0;
    bool candidate = false;
    std::size_t dropped = 0;
    while (std::getline(smaps, line)) {
        unsigned long a = 0;
        unsigned long b = 0;
        char perms[5] = {};
        // Stays empty for a mapping without a name: sscanf then returns 3, which still counts as a
        // header and clears the previous candidate.
        char path[2] = {};
        // A mapping's first line; its fields ("Anonymous:") do not scan so.
        if (std::sscanf(line.c_str(), "%lx-%lx %4s %*s %*s %*s %1s", &a, &b, perms, path) >= 3) {
            from = a;
            to = b;
            candidate =
                perms[1] != 'w' && path[0] == '/' && line.find(" (deleted)") == std::string::npos;
        } else if (candidate && line.rfind("Anonymous:", 0) == 0) {
            // Zero is required because MADV_DONTNEED on a private mapping discards written pages,
            // and later reads would see the file's bytes instead.
            if (std::strtoul(line.c_str() + 10, nullptr, 10) == 0 &&
                // The mapping's address as /proc/self/smaps gives it.
                // NOLINTNEXTLINE(performance-no-int-to-ptr)
                madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED) == 0)
                ++dropped;
            candidate = false;
        }
    }
    return dropped;
}

} // namespace kestrano::files
