#pragma once
// The desktop's error report and message boxes. One error box at a time:
// errors that come while it is open go to the main window's text area,
// counted, so a fault that repeats every second cannot bury the screen.

#include "platform/Platform.h"

#include <QMessageBox>
#include <QPointer>
#include <functional>
#include <string>
#include <vector>

namespace kestrano::desktop {

class DesktopMessages : public platform::Messages {
  public:
    // The boxes' parent window; may be null or change later.
    void SetParentWindow(QWidget* parent) { parent_ = parent; }

    void ReportError(const std::string& text) override;
    // On standard error and in the main window's text area, never a box:
    // whoever causes them (a wrong login from the LAN) must not be able to
    // put boxes on the owner's screen.
    void ReportWarning(const std::string& text) override;
    void ShowMessage(const std::string& text) override;

    // Where errors go while the error box is open (the main window's memo).
    std::function<void(const std::string&)> onListed;

    // The error box on screen, or null.
    QMessageBox* ErrorBox() const {
        return errorBox_ && errorBox_->isVisible() ? errorBox_.data() : nullptr;
    }
    // Message boxes (not the error box) still on screen, oldest first.
    std::vector<QMessageBox*> MessageBoxes() const;

  private:
    QMessageBox* MakeBox(QMessageBox::Icon icon, const std::string& text);

    QPointer<QWidget> parent_;
    QPointer<QMessageBox> errorBox_;
    std::vector<QPointer<QMessageBox>> messageBoxes_;
    int listed_ = 0;
};

} // namespace kestrano::desktop
