// kestrano-service: the headless service, started by `kestrano` (with its own
// arguments, already checked there) when there is no display or --headless
// is given. Qt Core, Network and SerialPort, no window system.

#include "BuildInfo.h"
#include "ProgramArgs.h"
#include "files/ResidentPages.h"
#include "main/MainController.h"
#include "qt/AppDir.h"
#include "qt/CommandSocket.h"
#include "qt/DashboardService.h"
#include "qt/QtMqttClient.h"
#include "qt/QtPlatform.h"
#include "settings/SecretStore.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QTimer>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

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
    // The library pages only the start touched: binding Qt Core's thousands
    // of imports reads the symbol tables of ICU and of every library it
    // links, and the start runs code never run again, about 4 MB that would
    // stay resident all day. Dropped once the libraries are bound, and again
    // when the service has started, so neither the start nor the day holds
    // them; a page used again comes back from the page cache.
    kestrano::DropCleanFilePages();
    const std::string appDir = kestrano::ResolveAppDir(appDirArg);
    if (appDir.empty())
        return 2;
    kestrano::qt::QtPlatform platform;
    auto secrets = kestrano::MakeSecretStore();
    kestrano::MainController mainController(platform, appDir, secrets.get());
    mainController.rt.clockFloor = platform.ClockFloor();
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
    kestrano::CommandSocket commands(mainController);
    if (!mainController.IsShutDown()) {
        dashboard.Start();
        commands.Start();
    }
    QTimer::singleShot(0, [] { kestrano::DropCleanFilePages(); });
    const int rc = QCoreApplication::exec();
    commands.Stop();
    dashboard.Stop();
    mainController.ShutDown();
    return rc;
}

} // namespace

int main(int argc, char** argv) {
    std::string appDir;
    if (!kestrano::ReadProgramArgs(argc, argv, "--headless", appDir))
        return 2;
    return RunHeadless(argc, argv, appDir);
}
