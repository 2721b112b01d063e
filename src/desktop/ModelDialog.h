#pragma once
// Base of the desktop's dialogs: a QDialog drawn from a dialog model's
// controls. Controls are bound once; every bound control reloads from its
// model after each handler, so what the model decides (texts, enabled
// states, lists) is what the screen shows. Window activation raises the
// model's FormActivate and FormDeactivate, with the geometry passed through
// the model's form.

#include "desktop/Guard.h"
#include "model/Components.h"
#include "model/Controls.h"

#include <QCalendarWidget>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QToolButton>
#include <functional>
#include <vector>

namespace kestrano::desktop {

// Steps an arrow field's number by `delta` within its range. A text that is
// no number starts from the end of the range the step moves away from.
void StepArrowField(model::EditField& field, int delta);

// A one-line edit with small up and down arrows; the text stays free.
class ArrowEdit : public QWidget {
    Q_OBJECT
  public:
    ArrowEdit(model::EditField& field, QWidget* parent);
    QLineEdit* Edit() const { return edit_; }
    QToolButton* Up() const { return up_; }
    QToolButton* Down() const { return down_; }

  signals:
    void stepped();

  private:
    model::EditField& field_;
    QLineEdit* edit_;
    QToolButton* up_;
    QToolButton* down_;
};

class ModelDialog : public QDialog {
    Q_OBJECT
  public:
    ModelDialog(model::Form& form, Guard guard, QWidget* parent = nullptr);

    // Loads the controls, runs the dialog and returns its modal result.
    model::ModalResult RunModal();
    // Every bound control takes its model's state.
    void LoadFromModel();
    bool ModelActive() const { return active_; }
    model::Form& Form() const { return form_; }

    // Views of replay windows the dialog opened, brought up to date.
    virtual void SyncViews() {}

    // The widget bound to a model control (an ArrowEdit for arrow fields).
    template <class W = QWidget> W* ViewOf(const void* model) const {
        for (const auto& [m, w] : views_)
            if (m == model)
                return qobject_cast<W*>(w);
        return nullptr;
    }

  protected:
    virtual void Activate() = 0;
    virtual void Deactivate() = 0;
    // After every handler, before the controls reload.
    virtual void AfterHandler() {}

    bool event(QEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;

    // Runs a model handler at the event boundary, then reloads.
    void Run(const std::function<void()>& handler);
    void OnLoad(std::function<void()> loader) { loaders_.push_back(std::move(loader)); }

    QLabel* BindLabel(const model::Label& model, QWidget* parent, bool placed);
    QPushButton* BindButton(model::Button& model, QWidget* parent, std::function<void()> onClick);
    QComboBox* BindCombo(model::ComboBox& model, QWidget* parent);
    QCheckBox* BindCheck(model::CheckBox& model, QWidget* parent, std::function<void()> onClick);
    // A QLineEdit, or an ArrowEdit for fields with arrows.
    QWidget* BindEdit(model::EditField& model, QWidget* parent);
    QCalendarWidget* BindCalendar(model::Calendar& model, QWidget* parent,
                                  std::function<void()> onActivated);
    QTableWidget* BindGrid(const model::TextGrid& model, const std::vector<int>* colWidths,
                           QWidget* parent);

    Guard guard_;

  private:
    void Enter();
    void Leave();

    model::Form& form_;
    std::vector<std::function<void()>> loaders_;
    std::vector<std::pair<const void*, QWidget*>> views_;
    QPushButton* cancelButton_ = nullptr;
    bool active_ = false;
};

} // namespace kestrano::desktop
