// kestrano-service: the headless service, started by `kestrano` (with its own
// arguments, already checked there) when there is no display or --headless
// is given. Qt Core, Network and SerialPort, no window system.

#include "BuildInfo.h"
#include "ProgramArgs.h"
#include "host/Headless.h"
#include "qt/QtPlatform.h"

#include <string>

int main(int argc, char** argv) {
    // Before the first line: a reader of standard output that is gone must
    // not end the service at its first word.
    kestrano::qt::IgnoreBrokenPipes();
    std::string appDir;
    if (!kestrano::app::ReadProgramArgs(argc, argv, "--headless", appDir))
        return 2;
    return kestrano::host::RunHeadless(argc, argv, appDir, KESTRANO_VERSION);
}
