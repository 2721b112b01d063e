#include "host/Headless.h"

#include "files/ResidentPages.h"
#include "host/CommandSocket.h"
#include "host/DashboardService.h"
#include "main/MainController.h"
#include "qt/QtMqttClient.h"
#include "qt/QtPlatform.h"
#include "settings/AppDir.h"
#include "settings/SecretStore.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QTimer>
#include <cstdlib>
#include <memory>
#include <string>

namespace kestrano::host {

namespace {

// Status lines that tell of trouble the service rides out (the MATE silent
// or its port lost, a broker that cannot be reached, a StarGate session cut
// off): warnings to the journal, so `journalctl -p warning` finds them.
bool IsWarningStatus(const std::string& text) {
    const auto starts = [&text](const char* prefix) { return text.rfind(prefix, 0) == 0; };
    const auto has = [&text](const char* part) { return text.find(part) != std::string::npos; };
    return starts("No data from the MATE since") || (starts("MATE port ") && has(" lost: ")) ||
           (starts("MQTT ") && (has(" unreachable") || has(" refused ") || has(" lost"))) ||
           starts("StarGate session did not finish");
}

} // namespace

int RunHeadless(int argc, char** argv, const std::string& appDirArg, const std::string& version) {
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
    files::DropCleanFilePages();
    const std::string appDir = settings::ResolveAppDir(appDirArg);
    if (appDir.empty())
        return 2;
    qt::QtPlatform platform;
    auto secrets = settings::MakeSecretStore(appDir);
    main::MainController mainController(platform, appDir, secrets.get());
    mainController.rt.clockFloor = platform.ClockFloor();
    auto& out = platform.streamMessages();
    mainController.statusLine.onSet = [&out](const std::string& t) {
        if (IsWarningStatus(t))
            out.PrintWarning(t);
        else
            out.PrintLine(t);
    };
    mainController.memo.onAppend = [&out](const std::string& t) { out.PrintLine(t); };
    out.PrintLine("Kestrano " + version + " in " + mainController.rt.appDir);
    mainController.onQuit = [] { QCoreApplication::quit(); };
    mainController.makeMqttClient = [] { return qt::CreateMqttClient(); };
    // SIGHUP (systemctl reload) reads the general settings again; the day,
    // the devices and their statistics go on.
    qt::InstallShutdownSignals(
        [&mainController] { mainController.ShutDown(); },
        [&mainController] { mainController.Guarded([&] { mainController.ReloadSettings(); }); });
    mainController.Guarded([&mainController] { mainController.FormCreate(); });
    // After the settings are read; serves until the event loop ends.
    DashboardService dashboard(mainController);
    mainController.onSettingsChanged = [&dashboard] { dashboard.Restart(); };
    CommandSocket commands(mainController);
    if (!mainController.IsShutDown()) {
        dashboard.Start();
        commands.Start();
    }
    QTimer::singleShot(0, [] { files::DropCleanFilePages(); });
    const int rc = QCoreApplication::exec();
    commands.Stop();
    dashboard.Stop();
    mainController.ShutDown();
    return rc;
}

} // namespace kestrano::host
