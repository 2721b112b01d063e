#pragma once
// File helpers of the fault and soak tests.

#include "TempDir.h"

#include <filesystem>
#include <string>
#include <vector>

namespace kestrano::reliability {

namespace fs = std::filesystem;

using testing::ReadBytes;
using testing::TempDir;
using testing::WriteBytes;

// A base for TempDir on memory: /dev/shm keeps the many settings saves of the
// soak cheap.
inline std::string MemoryBase() {
    return fs::is_directory("/dev/shm") ? "/dev/shm" : fs::temp_directory_path().string();
}

// Names in `dir` that start with `prefix`.
inline std::vector<std::string> NamesStartingWith(const fs::path& dir, const std::string& prefix) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) {
        const std::string n = e.path().filename().string();
        if (n.compare(0, prefix.size(), prefix) == 0)
            names.push_back(n);
    }
    return names;
}

} // namespace kestrano::reliability
