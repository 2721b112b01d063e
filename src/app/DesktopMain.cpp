// kestrano-desktop: the Qt desktop program. `kestrano` starts it, with its own
// arguments, when a display is there; it links the window system that the
// service and the command-line tools do without.

#include "ProgramArgs.h"
#include "desktop/DesktopApp.h"
#include "qt/QtPlatform.h"

#include <string>

int main(int argc, char** argv) {
    kestrano::qt::IgnoreBrokenPipes();
    std::string appDir;
    if (!kestrano::app::ReadProgramArgs(argc, argv, nullptr, appDir))
        return 2;
    return kestrano::desktop::RunDesktop(argc, argv, appDir);
}
