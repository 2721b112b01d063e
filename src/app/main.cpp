// Kestrano: command line, platform choice and the event loop.

#include <QCoreApplication>
#include <QDir>
#include <QString>

#include <cstdio>
#include <string>

#include "BuildInfo.h"

namespace {

void PrintHelp() {
    std::printf("Usage: kestrano [--headless] [--app-dir DIR]\n"
                "\n"
                "Monitors an OutBack solar power system through the MATE's serial line.\n"
                "\n"
                "  --headless      run without windows; status lines go to standard output\n"
                "  --app-dir DIR   folder of solvik.ini, the logs folder and the data file\n"
                "                  (default: the folder of the executable)\n"
                "  --help          show this text\n"
                "  --version       show the program's version\n");
}

} // namespace

int main(int argc, char** argv) {
    bool headless = false;
    std::string appDir;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            PrintHelp();
            return 0;
        }
        if (a == "--version") {
            std::printf("Kestrano %s\n", KESTRANO_VERSION);
            return 0;
        }
        if (a == "--headless") {
            headless = true;
        } else if (a == "--app-dir" && i + 1 < argc) {
            appDir = argv[++i];
        } else {
            std::fprintf(stderr, "kestrano: unknown argument '%s' (see --help)\n", a.c_str());
            return 2;
        }
    }
    QCoreApplication app(argc, argv);
    if (appDir.empty())
        appDir = QCoreApplication::applicationDirPath().toStdString();
    if (!QDir(QString::fromStdString(appDir)).exists()) {
        std::fprintf(stderr, "kestrano: folder '%s' does not exist\n", appDir.c_str());
        return 2;
    }
    (void)headless;
    std::printf("Kestrano %s started in %s\n", KESTRANO_VERSION, appDir.c_str());
    return 0;
}
