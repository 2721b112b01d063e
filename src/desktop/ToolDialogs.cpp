/*
 * Binds the history tools' dialogs to their models, with widgets at fixed pixel positions instead
 * of layouts. Button handlers only call the model; what it changed reaches the screen through the
 * reload afterwards. For the day dialogs, ViewerSlot also follows the replay window the model
 * owns, building or dropping its view to match.
 */
#include "desktop/ToolDialogs.h"

#include "desktop/QtText.h"

#include <QFrame>

namespace kestrano::desktop {

// Retire comes first here as in Follow; the view itself is destroyed afterwards, with the member.
ViewerSlot::~ViewerSlot() {
    if (view_)
        view_->Retire();
}

// Compares addresses only, since the monitor behind the old view may already be gone. An old view
// is dropped before a new one is built, so at most one exists, and an unchanged window keeps its
// view.
void ViewerSlot::Follow() {
    monitors::DeviceMonitor* now = slot_.get();
    if (view_ && &view_->Model() != now) {
        // The model disposed of the window it showed; its view goes too.
        view_->Retire();
        view_.reset();
    }
    if (now && !view_) {
        view_ = std::make_unique<DeviceWindow>(*now, guard_);
        // Placed before show, so the window doesn't appear in one spot and then jump to another.
        if (place)
            place(*view_);
        if (now->form.visible)
            view_->show();
    }
}

void ViewerSlot::Sync() {
    // Following first keeps Sync from reaching a view whose model was dropped.
    Follow();
    if (view_)
        view_->Sync();
}

// The lambda is made before the base has set dlg_, which works because it only stores `this` and
// reads dlg_ when a double click runs it.
PriorDayDialog::PriorDayDialog(tools::PriorDayModel& dlg, const Guard& guard, QWidget* parent)
    : DayDialog(dlg, guard, parent, [this] { dlg_.calendarDblClick(); }) {
    setObjectName(QStringLiteral("dlgViewPrior"));
    done_ = BindButton(dlg_.btnDone, this, nullptr);
    done_->setGeometry(88, 302, 75, 24);
}

AvgDayDialog::AvgDayDialog(tools::AverageDayModel& dlg, const Guard& guard, QWidget* parent)
    : DayDialog(dlg, guard, parent, nullptr) {
    setObjectName(QStringLiteral("dlgAvgDay"));
    show_ = BindButton(dlg_.btnShow, this, [this] { dlg_.btnShowClick(); });
    show_->setGeometry(40, 310, 75, 24);
    done_ = BindButton(dlg_.OKBtn, this, nullptr);
    done_->setGeometry(135, 310, 75, 24);
}

Last30Dialog::Last30Dialog(tools::Last30Model& dlg, Guard guard, QWidget* parent)
    : ToolDialog(dlg, std::move(guard), parent) {
    setObjectName(QStringLiteral("dlgLast30"));
    grid_ = BindGrid(dlg_.daysGrid, &dlg_.colWidths, this);
    grid_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    BindLabel(dlg_.deviceHintLabel, this, true);
    combo_ = BindCombo(dlg_.deviceBox, this);
    combo_->setGeometry(340, 36, 112, 22);
    show_ = BindButton(dlg_.btnShow, this, [this] { dlg_.btnShowClick(); });
    show_->setGeometry(340, 70, 75, 24);
    done_ = BindButton(dlg_.OKBtn, this, nullptr);
    done_->setGeometry(340, 102, 75, 24);
}

CopyDataDialog::CopyDataDialog(tools::CopyDataModel& dlg, Guard guard, QWidget* parent)
    : ToolDialog(dlg, std::move(guard), parent) {
    setObjectName(QStringLiteral("dlgCopyData"));
    // Created before the other widgets so that it lies beneath them: Qt stacks later siblings on
    // top.
    auto* bevel = new QFrame(this);
    bevel->setFrameShape(QFrame::Box);
    bevel->setFrameShadow(QFrame::Sunken);
    bevel->setGeometry(dlg_.leftFrame.left, dlg_.leftFrame.top, dlg_.leftFrame.width,
                       dlg_.leftFrame.height);
    BindLabel(dlg_.fromLabel, this, true);
    BindLabel(dlg_.toLabel, this, true);
    from_ = BindCombo(dlg_.fromDeviceBox, this);
    from_->setGeometry(16, 58, 90, 22);
    to_ = BindCombo(dlg_.toDeviceBox, this);
    to_->setGeometry(120, 58, 90, 22);
    BindCheck(dlg_.chkBoxDelData, this, nullptr)->setGeometry(16, 82, 200, 20);
    BindLabel(dlg_.adjustFactorLabel, this, true);
    // BindEdit returns an ArrowEdit for a field with arrows, and the cast would then give null.
    // edAdjFactor must stay a plain field.
    factor_ = qobject_cast<QLineEdit*>(BindEdit(dlg_.edAdjFactor, this));
    factor_->setGeometry(16, 122, 90, 22);
    copy_ = BindButton(dlg_.btnCopy, this, [this] { dlg_.btnCopyClick(); });
    copy_->setGeometry(240, 16, 80, 26);
    done_ = BindButton(dlg_.btnDone, this, nullptr);
    done_->setGeometry(240, 50, 80, 26);
    cancel_ = BindButton(dlg_.btnCancel, this, nullptr);
    cancel_->setGeometry(240, 84, 80, 26);
}

RecoverDialog::RecoverDialog(tools::RecoverModel& dlg, Guard guard, QWidget* parent)
    : ToolDialog(dlg, std::move(guard), parent) {
    setObjectName(QStringLiteral("dlgRecover"));
    BindLabel(dlg_.deviceHintLabel, this, true);
    combo_ = BindCombo(dlg_.deviceBox, this);
    combo_->setGeometry(6, 22, 192, 22);
    process_ = BindButton(dlg_.processBtn, this, [this] { dlg_.processBtnClick(); });
    process_->setGeometry(6, 50, 90, 24);
    done_ = BindButton(dlg_.CancelBtn, this, nullptr);
    done_->setGeometry(108, 50, 90, 24);
    status_ = new QStatusBar(this);
    status_->setSizeGripEnabled(false);
    auto* text = new QLabel(status_);
    status_->addWidget(text, 1);
    status_->setGeometry(0, dlg_.form.bounds.height - 22, dlg_.form.bounds.width, 22);
    // The recovery runs in one go; each file's line shows as it starts.
    dlg_.statBar.onSet = [text](const std::string& t) {
        text->setText(Q(t));
        // repaint draws at once; setText alone only schedules a paint, which would wait until the
        // recovery returned to the event loop.
        text->repaint();
    };
    // The status bar is in no layout, so each load puts it back along the bottom edge at the
    // dialog's current size.
    OnLoad([this, text] {
        text->setText(Q(dlg_.statBar.text));
        status_->setGeometry(0, height() - 22, width(), 22);
    });
}

// The model can outlive the dialog, and its onSet holds a pointer to the label that dies with it.
RecoverDialog::~RecoverDialog() {
    dlg_.statBar.onSet = nullptr;
}

} // namespace kestrano::desktop
