#pragma once
// The arguments of kestrano-service and kestrano-desktop, which `kestrano`
// starts with its own: only --app-dir DIR is theirs.

#include <cstdio>
#include <string>

namespace kestrano::app {

// Takes --app-dir DIR into `appDir`; `passedOver`, when given, is one more
// word that is accepted and left alone. False, after telling the user, for
// any other argument.
inline bool ReadProgramArgs(int argc, char** argv, const char* passedOver, std::string& appDir) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--app-dir" && i + 1 < argc) {
            appDir = argv[++i];
        } else if (passedOver == nullptr || a != passedOver) {
            std::fprintf(stderr, "kestrano: unknown argument '%s' (see kestrano --help)\n",
                         a.c_str());
            return false;
        }
    }
    return true;
}

} // namespace kestrano::app
