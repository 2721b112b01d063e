// kestrano-desktop: the Qt desktop program. `kestrano` starts it, with its own
// arguments, when a display is there; it links the window system that the
// service and the command-line tools do without.

#include "desktop/DesktopApp.h"

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    std::string appDir;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--app-dir" && i + 1 < argc) {
            appDir = argv[++i];
        } else {
            std::fprintf(stderr, "kestrano: unknown argument '%s' (see kestrano --help)\n",
                         a.c_str());
            return 2;
        }
    }
    return kestrano::RunDesktop(argc, argv, appDir);
}
