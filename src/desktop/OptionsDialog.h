#pragma once
// The options dialog's tabs bound to OptionsModel.

#include "desktop/ModelDialog.h"
#include "dialogs/OptionsModel.h"
#include "platform/Platform.h"

#include <QButtonGroup>
#include <QGroupBox>
#include <QTabWidget>
#include <functional>
#include <initializer_list>
#include <string>

namespace kestrano::desktop {

class OptionsDialog : public ModelDialog {
    Q_OBJECT
  public:
    OptionsDialog(dialogs::OptionsModel& dlg, platform::Messages& messages, Guard guard,
                  QWidget* parent = nullptr);

    // The file chooser of "..."; returns "" when cancelled. A QFileDialog
    // unless replaced (tests).
    std::function<std::string()> chooseFile;

    QTabWidget* Tabs() const { return tabs_; }
    QPushButton* OkButton() const { return ok_; }
    QPushButton* CancelButton() const { return cancel_; }
    QPushButton* HelpButton() const { return help_; }
    QPushButton* BrowseButton() const { return browse_; }

  protected:
    void Activate() override { dlg_.FormActivate(); }
    void Deactivate() override { dlg_.FormDeactivate(); }

  private:
    QWidget* GeneralPage();
    QWidget* ChartsPage();
    QWidget* LoggingPage();
    QWidget* TestFilePage();
    QWidget* MatePage();
    QWidget* StargatePage();
    QWidget* MqttPage();
    QWidget* WebPage();
    QWidget* Mate3Page();
    // The enabling box, one captioned field a row, and an optional box below.
    QWidget* ServicePage(model::CheckBox& enable, std::initializer_list<model::EditField*> fields,
                         model::CheckBox* last = nullptr);
    // A group box of radio buttons bound to `radio`.
    QWidget* RadioBox(model::RadioGroup& radio, QWidget* parent);

    dialogs::OptionsModel& dlg_;
    platform::Messages& messages_;
    QTabWidget* tabs_ = nullptr;
    QPushButton* ok_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QPushButton* help_ = nullptr;
    QPushButton* browse_ = nullptr;
};

} // namespace kestrano::desktop
