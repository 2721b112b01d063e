/*
 * Joins the main controller to its windows. Start() sets the controller's hooks, runs its
 * start-up, then makes the dialogs and starts the timer that calls SyncAll(). Menu actions go
 * through Bind(), and thus the controller's guard, into its click handlers; the controller answers
 * through the hooks to append lines, open device windows or run a dialog. Closing the main window
 * leads through ShutDown() to onQuit, which stops the timer, retires the device views and ends the
 * event loop.
 */
#include "desktop/Desktop.h"

#include "desktop/AppIcon.h"
#include "desktop/Placement.h"
#include "desktop/ToolDialogs.h"

#include <QScreen>

namespace kestrano::desktop {

Desktop::Desktop(main::MainController& main, DesktopMessages& messages, std::function<void()> quit)
    : main_(main), messages_(messages), quit_(std::move(quit)) {
    window_ = std::make_unique<MainWindow>(main_);
    window_->setWindowIcon(AppIcon());
    messages_.SetParentWindow(window_.get());
}

Desktop::~Desktop() {
    // The controller and the messages are only referenced and may live on, while their hooks
    // capture this object. They are cleared before the views go.
    sync_.stop();
    main_.memo.onAppend = nullptr;
    main_.statusLine.onSet = nullptr;
    main_.onDeviceWindow = nullptr;
    main_.showModal = nullptr;
    main_.onQuit = nullptr;
    messages_.onListed = nullptr;
    for (auto& [address, view] : devices_)
        view->Retire();
}

void Desktop::Bind(QAction* action, std::function<void()> command) {
    // The window is the connection's context, so the command cannot run after the window is gone.
    QObject::connect(action, &QAction::triggered, window_.get(),
                     [this, command = std::move(command)] { Guard(command); });
}

void Desktop::AddToolDialogs() {
    // The day dialogs' viewers open beside their dialog.
    const auto placed = [this](auto dialog) {
        // The raw pointer stays valid after the move into dialogs_, since only the owning pointer
        // moves and not the dialog.
        auto* d = dialog.get();
        d->SetViewerPlacement([this, d](DeviceWindow& v) { PlaceDevice(v, *d, viewers_); });
        return dialog;
    };
    dialogs_.push_back(placed(std::make_unique<PriorDayDialog>(main_.priorDayModel, MakeGuard())));
    dialogs_.push_back(std::make_unique<Last30Dialog>(main_.last30Model, MakeGuard()));
    dialogs_.push_back(placed(std::make_unique<AvgDayDialog>(main_.averageDayModel, MakeGuard())));
    dialogs_.push_back(std::make_unique<CopyDataDialog>(main_.copyDataModel, MakeGuard()));
    dialogs_.push_back(std::make_unique<RecoverDialog>(main_.recoverModel, MakeGuard()));
    Bind(window_->actPrior, [this] { main_.mnuViewPriorClick(); });
    Bind(window_->actLast30, [this] { main_.mnuViewLast30Click(); });
    Bind(window_->actAvgDay, [this] { main_.mnuViewAvgDayClick(); });
    Bind(window_->actCopyData, [this] { main_.mnuEditCopyClick(); });
    Bind(window_->actRecover, [this] { main_.mnuEditRecoverClick(); });
}

void Desktop::Start() {
    // Hooks are set before FormCreate() so that whatever it logs or opens already reaches the
    // window.
    main_.memo.onAppend = [this](const std::string& line) { window_->AppendLine(line); };
    main_.statusLine.onSet = [this](const std::string& t) { window_->SetStatus(t); };
    main_.onDeviceWindow = [this](monitors::DeviceMonitor& w) { OnDeviceWindow(w); };
    main_.showModal = [this](const std::string& name) {
        ModelDialog* d = Dialog(name);
        // A name without a dialog counts as cancelled.
        return d ? d->RunModal() : model::ModalResult::Cancel;
    };
    main_.onQuit = [this] {
        sync_.stop();
        for (auto& [address, view] : devices_)
            view->Retire();
        // quitting_ keeps quit_ to a single run should the hook be called again.
        if (!quitting_ && quit_) {
            quitting_ = true;
            quit_();
        }
    };
    messages_.onListed = [this](const std::string& t) { main_.memo.Append(t); };
    window_->onClose = [this] { ShutDown(); };

    Bind(window_->actExit, [this] { main_.mnuFileExitClick(); });
    Bind(window_->actOptions, [this] { main_.mnuEditOptionsClick(); });
    Bind(window_->actAbout, [this] { main_.mnuHelpAboutClick(); });

    // The main window first, then the dialogs in the program's order.
    Guard([this] { main_.FormCreate(); });
    window_->ApplyForm(HasSavedPosition(main_.rt, main_.form.name));
    window_->show();
    QObject::connect(window_->windowMenu, &QMenu::aboutToShow, window_.get(),
                     [this] { FillWindowMenu(); });

    auto about = std::make_unique<AboutDialog>(main_.aboutModel, MakeGuard());
    // Kept before ownership moves into dialogs_, for the typed accessor; options_ works the same
    // way.
    about_ = about.get();
    dialogs_.push_back(std::move(about));
    auto options = std::make_unique<OptionsDialog>(main_.optionsModel, messages_, MakeGuard());
    options_ = options.get();
    dialogs_.push_back(std::move(options));
    AddToolDialogs();

    QObject::connect(&sync_, &QTimer::timeout, window_.get(), [this] { SyncAll(); });
    // Starts last, when all the dialogs are in place.
    sync_.start(kSyncMs);
}

void Desktop::ShutDown() {
    // Closing the window after the program has already shut down does nothing more.
    if (!main_.IsShutDown())
        main_.ShutDown(); // ends in onQuit
}

void Desktop::SyncAll() {
    for (auto& [address, view] : devices_)
        view->Sync();
    for (auto& d : dialogs_)
        d->SyncViews();
}

ModelDialog* Desktop::Dialog(const std::string& formName) const {
    for (const auto& d : dialogs_)
        if (d->Form().name == formName)
            return d.get();
    return nullptr;
}

DeviceWindow* Desktop::DeviceView(char address) const {
    const auto it = devices_.find(address);
    return it == devices_.end() ? nullptr : it->second.get();
}

void Desktop::OnDeviceWindow(monitors::DeviceMonitor& w) {
    auto view = std::make_unique<DeviceWindow>(w, MakeGuard());
    view->setWindowIcon(AppIcon());
    // Placed before it is shown, so it does not appear in one spot and jump to another.
    PlaceDevice(*view, *window_, cascaded_);
    if (w.form.visible)
        view->show();
    // A second window for the same address replaces the earlier view and destroys it.
    devices_[w.Address()] = std::move(view);
    FillWindowMenu();
}

void Desktop::PlaceDevice(DeviceWindow& view, const QWidget& anchor, int& cascaded) {
    const model::Rect& b = view.Model().form.bounds;
    const int title = TitleBarHeight(&view);
    if (HasSavedPosition(main_.rt, view.Model().form.name)) {
        view.Place(
            BroughtOnScreen(QRect(b.left, b.top, b.width, b.height), AvailableScreens(), title));
        return;
    }
    // Beside the window it came from, each new one a step further down.
    const QRect frame = anchor.frameGeometry();
    QScreen* screen = anchor.screen();
    // Without a screen, the anchor's own frame serves as the area.
    const QRect area = screen ? screen->availableGeometry() : frame;
    // The counter grows only here, so windows with a saved place use up no step. The first one
    // passes 0.
    view.Place(Cascaded(frame, QSize(b.width, b.height), cascaded++, area, title));
}

void Desktop::FillWindowMenu() {
    QMenu* menu = window_->windowMenu;
    menu->clear();
    // Slot order: FX units by address, then MX units.
    for (auto& [address, view] : devices_) {
        DeviceWindow* v = view.get();
        // The caption after the program title, as the history tools list it.
        const QString caption = v->windowTitle();
        const qsizetype cut = caption.indexOf(QStringLiteral(" - "));
        // Skips the three characters of " - ": "Program - Unit" becomes "Unit". A caption without
        // them is used whole.
        QAction* a = menu->addAction(cut < 0 ? caption : caption.mid(cut + 3));
        a->setCheckable(true);
        // The menu is refilled each time it is about to open, so the ticks match what is visible
        // then.
        a->setChecked(v->isVisible());
        QObject::connect(a, &QAction::triggered, v, [v] { v->Reopen(); });
    }
}

} // namespace kestrano::desktop
