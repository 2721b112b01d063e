#pragma once
// The desktop bound to one main window: its view, the dialogs' views made
// once at start-up in the program's order, a view per device window, the
// modal host, and the periodic redraw of what changed.

#include "desktop/AboutDialog.h"
#include "desktop/DesktopMessages.h"
#include "desktop/DeviceWindow.h"
#include "desktop/MainWindow.h"
#include "desktop/ModelDialog.h"
#include "desktop/OptionsDialog.h"
#include "main/MainController.h"

#include <QTimer>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace kestrano::desktop {

class Desktop {
  public:
    // How often the views take over the models' changes.
    static constexpr int kSyncMs = 500;

    // `quit` ends the event loop; it runs once, after the shutdown.
    Desktop(main::MainController& main, DesktopMessages& messages, std::function<void()> quit);
    ~Desktop();

    Desktop(const Desktop&) = delete;
    Desktop& operator=(const Desktop&) = delete;

    // Binds the hooks, runs the main window's start-up and shows it.
    void Start();
    // Stops the program's work (once) and retires the device views.
    void ShutDown();
    // Brings every view up to date; the timer calls it.
    void SyncAll();

    MainWindow& Window() const { return *window_; }
    OptionsDialog& Options() const { return *options_; }
    AboutDialog& About() const { return *about_; }
    // The dialog view of a form name, or null.
    ModelDialog* Dialog(const std::string& formName) const;
    DeviceWindow* DeviceView(char address) const;

  private:
    void Guard(const std::function<void()>& f) { main_.Guarded(f); }
    desktop::Guard MakeGuard() {
        return [this](const std::function<void()>& f) { Guard(f); };
    }
    void OnDeviceWindow(monitors::DeviceMonitor& w);
    // A new device window goes to its saved place, brought onto a screen if
    // none shows it, or without one, cascaded beside `anchor`.
    void PlaceDevice(DeviceWindow& view, const QWidget& anchor, int& cascaded);
    // The Window menu: one item per device window, which shows it again.
    void FillWindowMenu();
    void AddToolDialogs();
    void Bind(QAction* action, std::function<void()> command);

    main::MainController& main_;
    DesktopMessages& messages_;
    std::function<void()> quit_;
    std::unique_ptr<MainWindow> window_;
    AboutDialog* about_ = nullptr;
    OptionsDialog* options_ = nullptr;
    std::vector<std::unique_ptr<ModelDialog>> dialogs_;
    std::map<char, std::unique_ptr<DeviceWindow>> devices_;
    QTimer sync_;
    bool quitting_ = false;
    int cascaded_ = 0; // device windows placed beside the main window so far
    int viewers_ = 0;  // viewer windows placed beside their dialogs so far
};

} // namespace kestrano::desktop
