/*
 * Exposes the widgets made in the constructor through plain getters and passes activation and
 * deactivation on to the model's form handlers.
 */
#pragma once
// The about box bound to AboutModel.

#include "desktop/ModelDialog.h"
#include "dialogs/AboutModel.h"

namespace kestrano::desktop {

class AboutDialog : public ModelDialog {
    Q_OBJECT
  public:
    AboutDialog(dialogs::AboutModel& box, Guard guard, QWidget* parent = nullptr);

    QLabel* ProductName() const { return product_; }
    QLabel* Version() const { return version_; }
    QLabel* Copyright() const { return copyright_; }
    QLabel* Comments() const { return comments_; }
    QPushButton* OkButton() const { return ok_; }

  protected:
    void Activate() override { box_.FormActivate(); }
    void Deactivate() override { box_.FormDeactivate(); }

  private:
    // Held by reference, so the model must outlive the dialog.
    dialogs::AboutModel& box_;
    QLabel* product_;
    QLabel* version_;
    QLabel* copyright_;
    QLabel* comments_;
    QPushButton* ok_;
};

} // namespace kestrano::desktop
