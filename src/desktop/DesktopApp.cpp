/*
 * Carries the desktop program from start to exit code: it makes the Qt application, resolves the
 * data folder, wires platform, controller and desktop together, and then waits in the Qt event
 * loop. The dashboard and the command socket are started around that loop and stopped after it,
 * before the desktop shuts down.
 */
#include "desktop/DesktopApp.h"

#include "desktop/AppIcon.h"
#include "desktop/Desktop.h"
#include "desktop/DesktopMessages.h"
#include "host/CommandSocket.h"
#include "host/DashboardService.h"
#include "main/MainController.h"
#include "qt/QtMqttClient.h"
#include "qt/QtPlatform.h"
#include "settings/AppDir.h"
#include "settings/SecretStore.h"

#include <QApplication>
#include <QMessageBox>
#include <cstdio>

namespace kestrano::desktop {

int RunDesktop(int argc, char** argv, const std::string& appDirArg) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Kestrano"));
    QApplication::setDesktopFileName(QStringLiteral("kestrano"));
    QApplication::setWindowIcon(desktop::AppIcon());
    // Only Exit or the main window's close box end the program, after the
    // shutdown has saved everything.
    QApplication::setQuitOnLastWindowClosed(false);

    std::string error;
    const std::string appDir = settings::ResolveAppDir(appDirArg, error);
    // An empty folder means failure, with the reason in `error`. The box can be shown because the
    // QApplication already exists.
    if (appDir.empty()) {
        std::fprintf(stderr, "kestrano: %s\n", error.c_str());
        QMessageBox::critical(nullptr, QStringLiteral("Kestrano"), QString::fromStdString(error));
        return 2;
    }

    qt::QtPlatform platform;
    desktop::DesktopMessages messages;
    platform.SetMessages(&messages);
    auto secrets = settings::MakeSecretStore(appDir);
    main::MainController mainController(platform, appDir, secrets.get());
    mainController.rt.clockFloor = platform.ClockFloor();
    mainController.makeMqttClient = [] { return qt::CreateMqttClient(); };
    desktop::Desktop desk(mainController, messages, [] { QCoreApplication::quit(); });
    qt::InstallShutdownSignals([&desk] { desk.ShutDown(); });
    desk.Start();
    // The same dashboard as the service's, once the settings are read.
    host::DashboardService dashboard(mainController);
    mainController.onSettingsChanged = [&dashboard] { dashboard.Restart(); };
    host::CommandSocket commands(mainController);
    if (!mainController.IsShutDown()) {
        dashboard.Start();
        commands.Start();
    }
    // A quit() made before exec() has no effect, so a controller that was shut down during the
    // start must not enter the loop.
    const int rc = mainController.IsShutDown() ? 0 : QApplication::exec();
    commands.Stop();
    dashboard.Stop();
    desk.ShutDown();
    // `messages` is declared after `platform` and so is destroyed first; the platform must not
    // keep a pointer to it.
    platform.SetMessages(nullptr);
    return rc;
}

} // namespace kestrano::desktop
