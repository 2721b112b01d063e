#pragma once
// The history tools' dialogs bound to their models: prior day, average day,
// last 30 days, copy data, recover.

#include "desktop/DeviceWindow.h"
#include "desktop/ModelDialog.h"
#include "tools/AverageDayModel.h"
#include "tools/CopyDataModel.h"
#include "tools/Last30Model.h"
#include "tools/PriorDayModel.h"
#include "tools/RecoverModel.h"

#include <QStatusBar>
#include <functional>
#include <memory>
#include <utility>

namespace kestrano::desktop {

// The view of the replay window a dialog keeps in `slot`: rebuilt when the
// model replaced or dropped the window.
class ViewerSlot {
  public:
    ViewerSlot(std::unique_ptr<monitors::DeviceMonitor>& slot, Guard guard)
        : slot_(slot), guard_(std::move(guard)) {}
    ~ViewerSlot();
    ViewerSlot(const ViewerSlot&) = delete;
    ViewerSlot& operator=(const ViewerSlot&) = delete;

    // After a handler ran: follow the model's window.
    void Follow();
    // Places a new viewer before it shows; unset, it stays where its model says.
    std::function<void(DeviceWindow&)> place;
    void Sync();
    DeviceWindow* View() const { return view_.get(); }

  private:
    std::unique_ptr<monitors::DeviceMonitor>& slot_;
    Guard guard_;
    std::unique_ptr<DeviceWindow> view_;
};

// A dialog drawn from the tool model `Model`: activation goes to the model's
// FormActivate and FormDeactivate.
template <class Model> class ToolDialog : public ModelDialog {
  protected:
    ToolDialog(Model& dlg, Guard guard, QWidget* parent)
        : ModelDialog(dlg.form, std::move(guard), parent), dlg_(dlg) {}

    void Activate() override { dlg_.FormActivate(); }
    void Deactivate() override { dlg_.FormDeactivate(); }

    Model& dlg_;
};

// The day dialogs: the device list under step 1, the calendar under step 2,
// and the replay window they open. `onDoubleClick` is the calendar's.
template <class Model> class DayDialog : public ToolDialog<Model> {
  public:
    void SyncViews() override { viewer_.Sync(); }

    QComboBox* Devices() const { return combo_; }
    QCalendarWidget* Calendar() const { return calendar_; }
    DeviceWindow* Viewer() const { return viewer_.View(); }
    // Where a new viewer goes before it shows.
    void SetViewerPlacement(std::function<void(DeviceWindow&)> place) {
        viewer_.place = std::move(place);
    }

  protected:
    DayDialog(Model& dlg, const Guard& guard, QWidget* parent, std::function<void()> onDoubleClick)
        : ToolDialog<Model>(dlg, guard, parent), viewer_(dlg.chartWindow, guard) {
        this->BindLabel(dlg.step1Label, this, true);
        this->BindLabel(dlg.deviceHintLabel, this, true);
        combo_ = this->BindCombo(dlg.deviceBox, this);
        combo_->setGeometry(16, 58, 218, 22);
        this->BindLabel(dlg.step2Label, this, true);
        this->BindLabel(dlg.dateHintLabel, this, true);
        calendar_ = this->BindCalendar(dlg.calendar, this, std::move(onDoubleClick));
        calendar_->setGeometry(8, 146, 234, 150);
    }

    void AfterHandler() override { viewer_.Follow(); }

    ViewerSlot viewer_;
    QComboBox* combo_;
    QCalendarWidget* calendar_;
};

class PriorDayDialog : public DayDialog<tools::PriorDayModel> {
    Q_OBJECT
  public:
    PriorDayDialog(tools::PriorDayModel& dlg, const Guard& guard, QWidget* parent = nullptr);

    QPushButton* DoneButton() const { return done_; }

  private:
    QPushButton* done_;
};

class AvgDayDialog : public DayDialog<tools::AverageDayModel> {
    Q_OBJECT
  public:
    AvgDayDialog(tools::AverageDayModel& dlg, const Guard& guard, QWidget* parent = nullptr);

    QPushButton* ShowButton() const { return show_; }
    QPushButton* DoneButton() const { return done_; }

  private:
    QPushButton* show_;
    QPushButton* done_;
};

class Last30Dialog : public ToolDialog<tools::Last30Model> {
    Q_OBJECT
  public:
    Last30Dialog(tools::Last30Model& dlg, Guard guard, QWidget* parent = nullptr);

    QTableWidget* Grid() const { return grid_; }
    QComboBox* Devices() const { return combo_; }
    QPushButton* ShowButton() const { return show_; }
    QPushButton* DoneButton() const { return done_; }

  private:
    QTableWidget* grid_;
    QComboBox* combo_;
    QPushButton* show_;
    QPushButton* done_;
};

class CopyDataDialog : public ToolDialog<tools::CopyDataModel> {
    Q_OBJECT
  public:
    CopyDataDialog(tools::CopyDataModel& dlg, Guard guard, QWidget* parent = nullptr);

    QComboBox* From() const { return from_; }
    QComboBox* To() const { return to_; }
    QLineEdit* Factor() const { return factor_; }
    QPushButton* CopyButton() const { return copy_; }
    QPushButton* DoneButton() const { return done_; }
    QPushButton* CancelButton() const { return cancel_; }

  private:
    QComboBox* from_;
    QComboBox* to_;
    QLineEdit* factor_;
    QPushButton* copy_;
    QPushButton* done_;
    QPushButton* cancel_;
};

class RecoverDialog : public ToolDialog<tools::RecoverModel> {
    Q_OBJECT
  public:
    RecoverDialog(tools::RecoverModel& dlg, Guard guard, QWidget* parent = nullptr);
    ~RecoverDialog() override;

    QComboBox* Devices() const { return combo_; }
    QPushButton* ProcessButton() const { return process_; }
    QPushButton* DoneButton() const { return done_; }
    QStatusBar* StatusBar() const { return status_; }

  private:
    QComboBox* combo_;
    QPushButton* process_;
    QPushButton* done_;
    QStatusBar* status_;
};

} // namespace kestrano::desktop
