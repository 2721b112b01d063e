// kestrano-service: the headless service, started by `kestrano` (with its own
// arguments, already checked there) when there is no display or --headless
// is given. Qt Core, Network and SerialPort, no window system.

#include "BuildInfo.h"
#include "dashboard/DashboardService.h"
#include "main/MainController.h"
#include "qt/AppDir.h"
#include "qt/QtMqttClient.h"
#include "qt/QtPlatform.h"
#include "settings/SecretStore.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <sys/mman.h>

namespace {

// Lets go of the library pages only the start touched: binding Qt Core's
// thousands of imports reads the symbol tables of ICU and of every library
// it links, and the start runs code the service never runs again, about
// 4 MB that would stay resident all day. Only read-only file mappings none
// of whose pages were ever written (smaps "Anonymous: 0 kB") are dropped, so
// every page comes back as it was, from the page cache, when it is used.
void DropStartPages() {
    std::ifstream smaps("/proc/self/smaps");
    std::string line;
    unsigned long from = 0;
    unsigned long to = 0;
    bool candidate = false;
    while (std::getline(smaps, line)) {
        unsigned long a = 0;
        unsigned long b = 0;
        char perms[5] = {};
        char path[2] = {};
        // A mapping's first line; its fields ("Anonymous:") do not scan so.
        if (std::sscanf(line.c_str(), "%lx-%lx %4s %*s %*s %*s %1s", &a, &b, perms, path) >= 3) {
            from = a;
            to = b;
            candidate =
                perms[1] != 'w' && path[0] == '/' && line.find(" (deleted)") == std::string::npos;
        } else if (candidate && line.rfind("Anonymous:", 0) == 0) {
            if (std::strtoul(line.c_str() + 10, nullptr, 10) == 0)
                madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED);
            candidate = false;
        }
    }
}

int RunHeadless(int argc, char** argv, const std::string& appDirArg) {
    // Qt's own event dispatcher: nothing in the service runs on glib's loop
    // (libsecret's calls are synchronous and run their own), and glib's costs
    // resident pages a small box keeps all day. A user's setting wins.
    setenv("QT_NO_GLIB", "1", 0);
    QCoreApplication app(argc, argv);
    // The service loads no Qt plugin. The only ones it would load are the TLS
    // backends, which the HTTP server's unused TLS configuration asks for and
    // which map OpenSSL (about 4 MB resident); nothing here speaks TLS
    // through Qt (the broker's TLS is libmosquitto's own), so Qt's notes
    // that no backend was found are not shown (QT_LOGGING_RULES still wins).
    QCoreApplication::setLibraryPaths({});
    QLoggingCategory::setFilterRules(QStringLiteral("qt.network.ssl.warning=false"));
    // Once the libraries are bound, and again when the service has started,
    // so neither the start nor the day holds them.
    DropStartPages();
    const std::string appDir = kestrano::ResolveAppDir(appDirArg);
    if (appDir.empty())
        return 2;
    kestrano::qt::QtPlatform platform;
    auto secrets = kestrano::MakeSecretStore();
    kestrano::MainController mainController(platform, appDir, secrets.get());
    auto& out = platform.streamMessages();
    mainController.sbrStatus.onSet = [&out](const std::string& t) { out.PrintLine(t); };
    mainController.memo.onAppend = [&out](const std::string& t) { out.PrintLine(t); };
    out.PrintLine("Kestrano " KESTRANO_VERSION " in " + mainController.rt.appDir);
    mainController.onQuit = [] { QCoreApplication::quit(); };
    mainController.makeMqttClient = [] { return kestrano::qt::CreateMqttClient(); };
    kestrano::qt::InstallShutdownSignals([&mainController] { mainController.ShutDown(); });
    mainController.Guarded([&mainController] { mainController.FormCreate(); });
    // After the settings are read; serves until the event loop ends.
    kestrano::DashboardService dashboard(mainController);
    mainController.onSettingsChanged = [&dashboard] { dashboard.Restart(); };
    if (!mainController.IsShutDown())
        dashboard.Start();
    QTimer::singleShot(0, [] { DropStartPages(); });
    const int rc = QCoreApplication::exec();
    dashboard.Stop();
    mainController.ShutDown();
    return rc;
}

} // namespace

int main(int argc, char** argv) {
    std::string appDir;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--app-dir" && i + 1 < argc) {
            appDir = argv[++i];
        } else if (a != "--headless") {
            std::fprintf(stderr, "kestrano: unknown argument '%s' (see kestrano --help)\n",
                         a.c_str());
            return 2;
        }
    }
    return RunHeadless(argc, argv, appDir);
}
