// Kestrano: command line, platform choice and the event loop.

#include <QCoreApplication>
#include <QDir>
#include <QString>

#include <cstdio>
#include <memory>
#include <string>

#include "BuildInfo.h"
#include "dialogs/VersionInfo.h"
#include "main/TfrmMain.h"
#include "settings/SecretStore.h"
#include "ui/qt/QtPlatform.h"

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

int RunHeadless(int argc, char** argv, const std::string& appDirArg) {
    QCoreApplication app(argc, argv);
    std::string appDir = appDirArg;
    if (appDir.empty())
        appDir = QCoreApplication::applicationDirPath().toStdString();
    if (!QDir(QString::fromStdString(appDir)).exists()) {
        std::fprintf(stderr, "kestrano: folder '%s' does not exist\n", appDir.c_str());
        return 2;
    }
    kestrano::qt::QtPlatform platform;
    auto secrets = kestrano::MakeSecretStore();
    kestrano::TfrmMain frmMain(platform, appDir, secrets.get());
    auto& out = platform.streamMessages();
    frmMain.sbrStatus.onSet = [&out](const std::string& t) { out.PrintLine(t); };
    frmMain.memo.onAppend = [&out](const std::string& t) { out.PrintLine(t); };
    out.PrintLine("Kestrano " KESTRANO_VERSION " in " + frmMain.rt.appDir);
    frmMain.onQuit = [] { QCoreApplication::quit(); };
    kestrano::qt::InstallShutdownSignals([&frmMain] { frmMain.ShutDown(); });
    frmMain.Guarded([&frmMain] { frmMain.FormCreate(); });
    const int rc = QCoreApplication::exec();
    frmMain.ShutDown();
    return rc;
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
            std::fputs(kestrano::VersionText().c_str(), stdout);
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
    (void)headless; // the desktop comes with its own issue; until then: headless
    return RunHeadless(argc, argv, appDir);
}
