#pragma once
// Helpers shared by the fuzz targets: a scratch folder for the targets that
// go through files, and a check that aborts so libFuzzer keeps the input.

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <unistd.h>

namespace kestrano::fuzz {

// A property broken by the input: reported like a crash.
[[noreturn]] inline void Fail(const char* what) {
    std::fprintf(stderr, "property violated: %s\n", what);
    std::abort();
}

inline void Check(bool ok, const char* what) {
    if (!ok)
        Fail(what);
}

// One folder per process, on a memory file system where there is one, so
// that the settings saves' fsync calls stay cheap. Left behind on purpose:
// libFuzzer ends the process with _exit.
inline const std::string& ScratchDir() {
    static const std::string dir = [] {
        std::string base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        std::string tmpl = base + "/kestrano-fuzz-XXXXXX";
        if (::mkdtemp(tmpl.data()) == nullptr)
            Fail("mkdtemp");
        return tmpl + "/";
    }();
    return dir;
}

inline void WriteBytes(const std::string& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    Check(static_cast<bool>(out), "scratch file written");
}

inline std::string ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace kestrano::fuzz
