#pragma once
// The main window drawn from MainController: the text area, the status bar and
// the menus. Its geometry goes back into the form as the user moves it.

#include "main/MainController.h"

#include <QAction>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QPlainTextEdit>
#include <functional>
#include <string>

namespace kestrano::desktop {

class MainWindow : public QMainWindow {
    Q_OBJECT
  public:
    explicit MainWindow(main::MainController& main);

    void AppendLine(const std::string& line);
    void SetStatus(const std::string& text);
    // Takes the form's caption and size, and its place if the settings file
    // gave one (brought onto a screen if none shows it); without one the
    // window system places it.
    void ApplyForm(bool savedPosition = false);

    QPlainTextEdit* Memo() const { return memo_; }
    QLabel* Status() const { return status_; }

    QAction* actExit = nullptr;
    QAction* actOptions = nullptr;
    QAction* actCopyData = nullptr;
    QAction* actRecover = nullptr;
    QAction* actPrior = nullptr;
    QAction* actLast30 = nullptr;
    QAction* actAvgDay = nullptr;
    QAction* actAbout = nullptr;
    // Lists the device windows; the desktop fills it.
    QMenu* windowMenu = nullptr;

    // The close box: the program shuts down.
    std::function<void()> onClose;

  protected:
    void closeEvent(QCloseEvent* e) override;
    void moveEvent(QMoveEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

  private:
    void StoreBounds();

    main::MainController& main_;
    QPlainTextEdit* memo_;
    QLabel* status_;
    bool placing_ = false;
};

} // namespace kestrano::desktop
