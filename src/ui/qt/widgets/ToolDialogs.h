/*
 * Declares the Qt dialogs through which the history tools' models are shown. Each dialog keeps a
 * reference to its model and passes Activate and Deactivate on to the model's FormActivate and
 * FormDeactivate. The prior-day and average-day dialogs also hold a ViewerSlot, which they call
 * after a handler and when views are to be synchronised. The accessors hand out the widgets
 * themselves, so a caller works on the live dialog.
 */
#pragma once
// The history tools' dialogs bound to their models: prior day, average day,
// last 30 days, copy data, recover.

#include "tools/TdlgAvgDay.h"
#include "tools/TdlgCopyData.h"
#include "tools/TdlgLast30.h"
#include "tools/TdlgRecover.h"
#include "tools/TdlgViewPrior.h"
#include "ui/qt/widgets/DeviceWindow.h"
#include "ui/qt/widgets/ModelDialog.h"

#include <QStatusBar>
#include <memory>

namespace kestrano::desktop {

// The view of the replay window a dialog keeps in `slot`: rebuilt when the
// model replaced or dropped the window.
class ViewerSlot {
  public:
    // Takes the model's unique_ptr itself by reference, not the window in it, so a later
    // replacement or reset is visible through slot_. That pointer must outlive this object.
    ViewerSlot(std::unique_ptr<TfrmOb>& slot, Guard guard)
        : slot_(slot), guard_(std::move(guard)) {}
    ~ViewerSlot();
    ViewerSlot(const ViewerSlot&) = delete;
    ViewerSlot& operator=(const ViewerSlot&) = delete;

    // After a handler ran: follow the model's window.
    void Follow();
    void Sync();
    DeviceWindow* View() const { return view_.get(); }

  private:
    std::unique_ptr<TfrmOb>& slot_;
    Guard guard_;
    // Owned here, unlike the window in slot_, which belongs to the model. View returns null while
    // there is no view.
    std::unique_ptr<DeviceWindow> view_;
};

class PriorDayDialog : public ModelDialog {
    Q_OBJECT
  public:
    PriorDayDialog(TdlgViewPrior& dlg, Guard guard, QWidget* parent = nullptr);
    void SyncViews() override { viewer_.Sync(); }

    QComboBox* Devices() const { return combo_; }
    QCalendarWidget* Calendar() const { return calendar_; }
    QPushButton* DoneButton() const { return done_; }
    DeviceWindow* Viewer() const { return viewer_.View(); }

  protected:
    void Activate() override { dlg_.FormActivate(); }
    void Deactivate() override { dlg_.FormDeactivate(); }
    // A handler can change the window: a double-click on a date puts a new one into the model, and
    // FormDeactivate drops it. The view has to catch up afterwards.
    void AfterHandler() override { viewer_.Follow(); }

  private:
    // Held by reference, so the model must outlive the dialog.
    TdlgViewPrior& dlg_;
    ViewerSlot viewer_;
    // These pointers have no initialiser here, so the constructor has to set them before an
    // accessor is used.
    QComboBox* combo_;
    QCalendarWidget* calendar_;
    QPushButton* done_;
};

class AvgDayDialog : public ModelDialog {
    Q_OBJECT
  public:
    AvgDayDialog(TdlgAvgDay& dlg, Guard guard, QWidget* parent = nullptr);
    void SyncViews() override { viewer_.Sync(); }

    QComboBox* Devices() const { return combo_; }
    QCalendarWidget* Calendar() const { return calendar_; }
    QPushButton* ShowButton() const { return show_; }
    QPushButton* DoneButton() const { return done_; }
    DeviceWindow* Viewer() const { return viewer_.View(); }

  protected:
    void Activate() override { dlg_.FormActivate(); }
    void Deactivate() override { dlg_.FormDeactivate(); }
    // Without this call the view could still belong to a window that the model has already
    // replaced.
    void AfterHandler() override { viewer_.Follow(); }

  private:
    TdlgAvgDay& dlg_;
    ViewerSlot viewer_;
    QComboBox* combo_;
    QCalendarWidget* calendar_;
    QPushButton* show_;
    QPushButton* done_;
};

// Has no ViewerSlot and overrides neither SyncViews nor AfterHandler, so the behaviour of
// ModelDialog applies to both.
class Last30Dialog : public ModelDialog {
    Q_OBJECT
  public:
    Last30Dialog(TdlgLast30& dlg, Guard guard, QWidget* parent = nullptr);

    QTableWidget* Grid() const { return grid_; }
    QComboBox* Devices() const { return combo_; }
    QPushButton* ShowButton() const { return show_; }
    QPushButton* DoneButton() const { return done_; }

  protected:
    void Activate() override { dlg_.FormActivate(); }
    void Deactivate() override { dlg_.FormDeactivate(); }

  private:
    TdlgLast30& dlg_;
    QTableWidget* grid_;
    QComboBox* combo_;
    QPushButton* show_;
    QPushButton* done_;
};

// Like Last30Dialog it follows no viewer, so what is seen here of its link to the model is the two
// activation calls.
class CopyDataDialog : public ModelDialog {
    Q_OBJECT
  public:
    CopyDataDialog(TdlgCopyData& dlg, Guard guard, QWidget* parent = nullptr);

    QComboBox* From() const { return from_; }
    QComboBox* To() const { return to_; }
    QCheckBox* DeleteOld() const { return delete_; }
    QLineEdit* Factor() const { return factor_; }
    QPushButton* CopyButton() const { return copy_; }
    QPushButton* DoneButton() const { return done_; }
    QPushButton* CancelButton() const { return cancel_; }

  protected:
    void Activate() override { dlg_.FormActivate(); }
    void Deactivate() override { dlg_.FormDeactivate(); }

  private:
    TdlgCopyData& dlg_;
    QComboBox* from_;
    QComboBox* to_;
    QCheckBox* delete_;
    QLineEdit* factor_;
    QPushButton* copy_;
    QPushButton* done_;
    QPushButton* cancel_;
};

class RecoverDialog : public ModelDialog {
    Q_OBJECT
  public:
    RecoverDialog(TdlgRecover& dlg, Guard guard, QWidget* parent = nullptr);
    // The other four dialogs use the implicit destructor; this is the only one that declares its
    // own.
    ~RecoverDialog() override;

    QComboBox* Devices() const { return combo_; }
    QPushButton* ProcessButton() const { return process_; }
    QPushButton* DoneButton() const { return done_; }
    QStatusBar* StatusBar() const { return status_; }

  protected:
    void Activate() override { dlg_.FormActivate(); }
    void Deactivate() override { dlg_.FormDeactivate(); }

  private:
    TdlgRecover& dlg_;
    QComboBox* combo_;
    QPushButton* process_;
    QPushButton* done_;
    QStatusBar* status_;
};

} // namespace kestrano::desktop
