#pragma once
// The process's own memory figures, for the peak-memory programs.

#include <cstring>
#include <fstream>
#include <string>

namespace kestrano::bench {

// A "VmHWM:" or "VmRSS:" figure of /proc/self/status in kB; -1 without it.
inline long StatusKb(const char* key) {
    std::ifstream f("/proc/self/status");
    std::string line;
    const std::size_t n = std::strlen(key);
    while (std::getline(f, line))
        if (line.compare(0, n, key) == 0)
            return std::stol(line.substr(n));
    return -1;
}

} // namespace kestrano::bench
