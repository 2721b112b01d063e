/*
 * Ties dialog widgets to model controls. Each Bind method makes a widget, connects the user's
 * input to the model and registers a loader that copies the model back into the widget. A click
 * handler goes through Run, which calls it under the guard and then reloads all widgets, so a
 * handler needs to change only the model. Activation and deactivation of the window call Enter and
 * Leave, which run the dialog's own hooks and exchange the geometry with the form. The bound
 * models are captured by reference and must outlive the dialog's use of them.
 */
#include "desktop/ModelDialog.h"

#include "desktop/DesignFont.h"
#include "desktop/QtText.h"
#include "text/Text.h"

#include <QDate>
#include <QEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QRegularExpressionValidator>
#include <QString>
#include <QVBoxLayout>
#include <algorithm>

namespace kestrano::desktop {

namespace {

// Callers check that the year is above 0 first, since a date of zeros would give an invalid QDate.
QDate ToQDate(const text::CalendarDate& d) {
    return QDate(d.year, d.month, d.day);
}

void Apply(const model::Control& model, QWidget* w) {
    w->setEnabled(model.enabled);
    w->setVisible(model.visible);
    if (!model.hint.empty())
        w->setToolTip(Q(model.hint));
}

} // namespace

// Moves the number by `delta` and keeps it within the field's range; text that is no number starts
// from the end the arrow comes from. With a range of 1 to 12, "12" stays 12 on the up arrow, while
// "abc" becomes 1 on up and 12 on down.
void StepArrowField(model::EditField& field, int delta) {
    int v = 0;
    if (text::TryStrToInt(field.text, v))
        v = std::clamp(v + delta, field.minValue, field.maxValue);
    else
        v = delta > 0 ? field.minValue : field.maxValue;
    field.text = text::IntText(v);
}

ArrowEdit::ArrowEdit(model::EditField& field, QWidget* parent)
    : QWidget(parent), field_(field), edit_(new QLineEdit(this)), up_(new QToolButton(this)),
      down_(new QToolButton(this)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(edit_);
    auto* arrows = new QVBoxLayout;
    arrows->setSpacing(0);
    up_->setArrowType(Qt::UpArrow);
    down_->setArrowType(Qt::DownArrow);
    for (QToolButton* b : {up_, down_}) {
        b->setFixedSize(14, 10);
        // Holding an arrow down emits clicked repeatedly, one step each time.
        b->setAutoRepeat(true);
        // The arrows take no focus, so the edit keeps its cursor while they are clicked.
        b->setFocusPolicy(Qt::NoFocus);
        arrows->addWidget(b);
    }
    row->addLayout(arrows);
    const auto step = [this](int delta) {
        // The step starts from what the box shows now. setText does not emit textEdited, so the
        // model's text is set directly, and the signal goes out last, when model and box agree.
        field_.text = edit_->text().toStdString();
        StepArrowField(field_, delta);
        edit_->setText(Q(field_.text));
        emit stepped();
    };
    connect(up_, &QToolButton::clicked, this, [step] { step(+1); });
    connect(down_, &QToolButton::clicked, this, [step] { step(-1); });
}

ModelDialog::ModelDialog(model::Form& form, Guard guard, QWidget* parent)
    : QDialog(parent), guard_(std::move(guard)), form_(form) {
    setWindowTitle(Q(form_.caption));
    setFont(DesignFont());
    resize(form_.bounds.width, form_.bounds.height);
}

model::ModalResult ModelDialog::RunModal() {
    setWindowTitle(Q(form_.caption));
    LoadFromModel();
    const int r = exec();
    if (active_)
        Leave(); // the activation change may come after the loop ended
    // Anything but Accepted counts as Cancel, including closing the dialog by its close box.
    return r == QDialog::Accepted ? model::ModalResult::Ok : model::ModalResult::Cancel;
}

void ModelDialog::LoadFromModel() {
    for (const auto& load : loaders_)
        load();
}

void ModelDialog::Enter() {
    // Set first, so that an activation event arriving while Activate runs does not enter a second
    // time. Activate may change the form and its controls, so the geometry and the widgets are
    // loaded after it.
    active_ = true;
    guard_([this] { Activate(); });
    const model::Rect& b = form_.bounds;
    setGeometry(b.left, b.top, b.width, b.height);
    LoadFromModel();
}

void ModelDialog::Leave() {
    // Cleared first, so that a deactivation event caused by the steps below does not come in here
    // again. The bounds are stored before Deactivate, which can then already read them.
    active_ = false;
    form_.bounds = {geometry().x(), geometry().y(), width(), height()};
    guard_([this] { Deactivate(); });
    // Deactivation may dispose of a window the dialog showed: its view must
    // not outlive it.
    AfterHandler();
}

// Enter and Leave run on every switch of activation, not once per dialog: going to another window
// and back gives one Leave and one Enter. `active_` keeps them in pairs, and a dialog not yet
// visible is not entered.
bool ModelDialog::event(QEvent* e) {
    if (e->type() == QEvent::WindowActivate && !active_ && isVisible())
        Enter();
    else if (e->type() == QEvent::WindowDeactivate && active_)
        Leave();
    return QDialog::event(e);
}

void ModelDialog::keyPressEvent(QKeyEvent* e) {
    if (e->key() == Qt::Key_Escape && e->modifiers() == Qt::NoModifier) {
        // Escape presses the cancel button; a dialog without one stays.
        if (cancelButton_ && cancelButton_->isEnabled())
            cancelButton_->click();
        // The key is not passed on, because QDialog would reject on Escape by itself and go past
        // the cancel button's handler.
        e->accept();
        return;
    }
    QDialog::keyPressEvent(e);
}

// With a guard that reports what the handler throws, the clean-up and the reload still follow a
// failed handler, so the widgets show whatever state the model was left in.
void ModelDialog::Run(const std::function<void()>& handler) {
    guard_(handler);
    AfterHandler();
    LoadFromModel();
}

QLabel* ModelDialog::BindLabel(const model::Label& model, QWidget* parent, bool placed) {
    auto* l = new QLabel(parent);
    views_.emplace_back(&model, l);
    OnLoad([l, &model, placed] {
        l->setText(Q(model.text));
        // A model size of 11 keeps the label's inherited font size; other sizes are set in pixels.
        QFont f = l->font();
        if (model.fontPixels != 11)
            f.setPixelSize(model.fontPixels);
        l->setFont(f);
        if (model.colour) // black leaves the view's own colour
            l->setStyleSheet(
                QStringLiteral("color: #%1;").arg(model.colour, 6, 16, QLatin1Char('0')));
        // Only labels at fixed places are sized and moved here, after text and font are set,
        // because adjustSize measures them. The position of the others is left alone.
        if (placed) {
            l->adjustSize();
            l->move(model.left, model.top);
        }
        l->setVisible(model.visible);
    });
    return l;
}

QPushButton* ModelDialog::BindButton(model::Button& model, QWidget* parent,
                                     std::function<void()> onClick) {
    auto* b = new QPushButton(Q(model.caption), parent);
    b->setDefault(model.isDefault);
    // Push buttons in a QDialog are auto-default unless told otherwise, and a focused one would
    // then take the Enter key from the default button.
    b->setAutoDefault(model.isDefault);
    if (model.isCancel)
        cancelButton_ = b;
    connect(b, &QPushButton::clicked, this, [this, &model, onClick = std::move(onClick)] {
        if (onClick)
            Run(onClick);
        // The result is read after the handler has run, so a handler can still set or clear it and
        // thereby decide whether the dialog closes. None keeps it open, Ok accepts, and any other
        // value rejects.
        if (model.modalResult != model::ModalResult::None)
            done(model.modalResult == model::ModalResult::Ok ? QDialog::Accepted
                                                             : QDialog::Rejected);
    });
    views_.emplace_back(&model, b);
    OnLoad([b, &model] {
        b->setText(Q(model.caption));
        Apply(model, b);
    });
    return b;
}

QComboBox* ModelDialog::BindCombo(model::ComboBox& model, QWidget* parent) {
    auto* c = new QComboBox(parent);
    // activated comes only from the user's choice, so the setCurrentIndex in the loader does not
    // write back into the model.
    connect(c, &QComboBox::activated, this, [c, &model](int i) {
        model.itemIndex = i;
        model.text = c->itemText(i).toStdString();
    });
    views_.emplace_back(&model, c);
    OnLoad([c, &model] {
        QStringList items;
        for (const std::string& s : model.items)
            items.push_back(Q(s));
        QStringList shown;
        for (int i = 0; i < c->count(); ++i)
            shown.push_back(c->itemText(i));
        // The list is rebuilt only when its entries differ; the index is set on each load, and -1
        // shows no selection.
        if (shown != items) {
            c->clear();
            c->addItems(items);
        }
        c->setCurrentIndex(model.itemIndex);
        Apply(model, c);
    });
    return c;
}

QCheckBox* ModelDialog::BindCheck(model::CheckBox& model, QWidget* parent,
                                  std::function<void()> onClick) {
    auto* c = new QCheckBox(Q(model.caption), parent);
    // clicked is not emitted by setChecked, so loading does not set off the handler. The model
    // takes the new state before the handler runs and can read it.
    connect(c, &QCheckBox::clicked, this, [this, &model, onClick = std::move(onClick)](bool on) {
        model.checked = on;
        if (onClick)
            Run(onClick);
    });
    views_.emplace_back(&model, c);
    OnLoad([c, &model] {
        c->setChecked(model.checked);
        Apply(model, c);
    });
    return c;
}

QWidget* ModelDialog::BindEdit(model::EditField& model, QWidget* parent) {
    QLineEdit* edit = nullptr;
    // `edit` is the text box itself; `outer` is what the caller places. With arrows they differ,
    // and enabling or hiding `outer` takes the arrows along.
    QWidget* outer = nullptr;
    if (model.hasArrows) {
        auto* a = new ArrowEdit(model, parent);
        edit = a->Edit();
        outer = a;
    } else {
        edit = new QLineEdit(parent);
        outer = edit;
    }
    if (model.maxLength > 0)
        edit->setMaxLength(model.maxLength);
    // The pattern also accepts empty text, so the field can be cleared. It allows no minus sign,
    // and it does not check the number's range.
    if (model.digitsOnly)
        edit->setValidator(
            new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), edit));
    if (model.passwordChar) {
        edit->setEchoMode(QLineEdit::Password);
        edit->setStyleSheet(QStringLiteral("lineedit-password-character: %1;")
                                .arg(static_cast<int>(model.passwordChar)));
    }
    // Whatever is typed reaches the model as it is; the model converts.
    connect(edit, &QLineEdit::textEdited, this,
            [&model](const QString& t) { model.text = t.toStdString(); });
    views_.emplace_back(&model, outer);
    OnLoad([edit, outer, &model] {
        const QString t = Q(model.text);
        // Setting the text moves the cursor to the end, so equal text is left alone.
        if (edit->text() != t)
            edit->setText(t);
        Apply(model, outer);
    });
    return outer;
}

QCalendarWidget* ModelDialog::BindCalendar(model::Calendar& model, QWidget* parent,
                                           std::function<void()> onActivated) {
    auto* cal = new QCalendarWidget(parent);
    cal->setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
    connect(cal, &QCalendarWidget::selectionChanged, this, [cal, &model] {
        const QDate d = cal->selectedDate();
        model.date = {d.year(), d.month(), d.day()};
    });
    if (onActivated)
        connect(cal, &QCalendarWidget::activated, this,
                [this, &model, onActivated = std::move(onActivated)](const QDate& d) {
                    // The date is stored before the handler runs, so the handler finds the
                    // activated day in the model.
                    model.date = {d.year(), d.month(), d.day()};
                    Run(onActivated);
                });
    views_.emplace_back(&model, cal);
    OnLoad([cal, &model] {
        // Changing the limit or the selection can emit selectionChanged, which writes into the
        // model. If the calendar shows the 15th and the new maximum is the 10th, the selection is
        // pulled to the 10th, and without the blocker that would replace model.date before it is
        // applied below.
        const QSignalBlocker block(cal);
        if (model.maxDate.year > 0)
            cal->setMaximumDate(ToQDate(model.maxDate));
        if (model.date.year > 0)
            cal->setSelectedDate(ToQDate(model.date));
        Apply(model, cal);
    });
    return cal;
}

QTableWidget* ModelDialog::BindGrid(const model::TextGrid& model, const std::vector<int>* colWidths,
                                    QWidget* parent) {
    auto* g = new QTableWidget(parent);
    g->horizontalHeader()->hide();
    g->verticalHeader()->hide();
    g->setEditTriggers(QAbstractItemView::NoEditTriggers);
    g->setSelectionMode(QAbstractItemView::NoSelection);
    g->horizontalHeader()->setMinimumSectionSize(1);
    g->verticalHeader()->setMinimumSectionSize(1);
    g->setGeometry(model.bounds.left, model.bounds.top, model.bounds.width, model.bounds.height);
    views_.emplace_back(&model, g);
    // The last revision shown must survive from one load to the next, so it lives in shared
    // storage that the loader and its copies use together. It starts with all bits set, so that
    // revision 0 is still filled in the first time.
    auto revision = std::make_shared<std::uint64_t>(~std::uint64_t{0});
    OnLoad([g, &model, colWidths, revision] {
        if (*revision == model.revision)
            return;
        *revision = model.revision;
        g->setColumnCount(model.ColCount());
        g->setRowCount(model.RowCount());
        for (int c = 0; c < model.ColCount(); ++c) {
            // The width list is optional and may be shorter than the grid: with 3 widths and 5
            // columns, columns 3 and 4 get the default. It is read through the pointer at each
            // refill, so it must live as long as the loader.
            const bool known = colWidths && c < static_cast<int>(colWidths->size());
            g->setColumnWidth(c, known ? (*colWidths)[static_cast<std::size_t>(c)]
                                       : model.defaultColWidth);
        }
        for (int r = 0; r < model.RowCount(); ++r)
            g->setRowHeight(r, model.defaultRowHeight);
        const QBrush fixed = g->palette().brush(QPalette::Button);
        for (int r = 0; r < model.RowCount(); ++r)
            for (int c = 0; c < model.ColCount(); ++c) {
                QTableWidgetItem* item = g->item(r, c);
                if (!item) {
                    item = new QTableWidgetItem;
                    item->setFlags(Qt::ItemIsEnabled);
                    if (r < model.fixedRows || c < model.fixedCols)
                        item->setBackground(fixed);
                    g->setItem(r, c, item);
                }
                // Items are kept from earlier fills, so only the text is renewed; Cell takes the
                // column before the row.
                item->setText(Q(model.Cell(c, r)));
            }
    });
    return g;
}

} // namespace kestrano::desktop
