/*
 * Builds the options dialog as nine tab pages over one OptionsModel, with OK, Cancel and Help
 * below. The constructor makes the pages first, and each page builder binds its widgets to model
 * fields and so registers what a later load refreshes. Edits go straight into the model, and loads
 * copy the model back to the screen, the current tab and radio choices included. Captions made by
 * Caption are the exception: they are read once. The model and the message service are held by
 * reference and must outlive the dialog.
 */
#include "desktop/OptionsDialog.h"

#include "desktop/QtText.h"

#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QRadioButton>
#include <QVBoxLayout>

namespace kestrano::desktop {

namespace {

// A plain label whose text is taken once, at construction. It isn't bound, so a caption the model
// changes later would not show; texts that can change go through BindLabel instead.
QLabel* Caption(const model::Control& c, QWidget* parent) {
    return new QLabel(Q(c.caption), parent);
}

} // namespace

OptionsDialog::OptionsDialog(dialogs::OptionsModel& dlg, platform::Messages& messages, Guard guard,
                             QWidget* parent)
    : ModelDialog(dlg.form, std::move(guard), parent), dlg_(dlg), messages_(messages) {
    setObjectName(QStringLiteral("dlgOpts"));
    // Set before the pages are built, though the browse button looks it up only when clicked. A
    // cancelled QFileDialog gives a null QString, which becomes "", the value the header promises
    // for a cancel.
    chooseFile = [this] {
        return QFileDialog::getOpenFileName(this, QStringLiteral("Test File Name"), Q(dlg_.appDir))
            .toStdString();
    };

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(4, 4, 4, 4);
    tabs_ = new QTabWidget(this);
    tabs_->setUsesScrollButtons(false); // every tab in sight
    // The order here is the tab order, and it must match pageControl.tabs, because titles and
    // activePage both go by index: Web is 7 and Mate3 is 8. The pages have no parent yet; addTab
    // hands them to the tab widget. The initialisers run left to right, so loaders register in
    // this order too.
    QWidget* pages[] = {GeneralPage(),  ChartsPage(), LoggingPage(), TestFilePage(), MatePage(),
                        StargatePage(), MqttPage(),   WebPage(),     Mate3Page()};
    for (std::size_t i = 0; i < std::size(pages); ++i)
        tabs_->addTab(pages[i], Q(dlg_.pageControl.tabs.at(i)));
    // Connected only after the tabs are in. Adding the first page to an empty QTabWidget makes it
    // current and emits currentChanged(0), which would overwrite the activePage the model came
    // with.
    connect(tabs_, &QTabWidget::currentChanged, this,
            [this](int i) { dlg_.pageControl.activePage = i; });
    // When this switches the tab, currentChanged writes the same index back to activePage, so
    // loading leaves the model as it was.
    OnLoad([this] { tabs_->setCurrentIndex(dlg_.pageControl.activePage); });
    outer->addWidget(tabs_);

    auto* strip = new QHBoxLayout;
    strip->addStretch();
    // OK and Cancel are bound without a handler of their own here; of the three buttons only Help
    // runs one.
    ok_ = BindButton(dlg_.okButton, this, nullptr);
    cancel_ = BindButton(dlg_.cancelButton, this, nullptr);
    help_ = BindButton(dlg_.helpButton, this,
                       [this] { messages_.ShowMessage(dialogs::OptionsModel::HelpText()); });
    strip->addWidget(ok_);
    strip->addWidget(cancel_);
    strip->addWidget(help_);
    outer->addLayout(strip);
}

// Each button's id is its index in radio.items, so ids and itemIndex convert without a table. Both
// lambdas keep a reference to `radio`, which therefore has to live as long as the dialog.
QWidget* OptionsDialog::RadioBox(model::RadioGroup& radio, QWidget* parent) {
    auto* box = new QGroupBox(Q(radio.caption), parent);
    auto* bv = new QVBoxLayout(box);
    auto* group = new QButtonGroup(box);
    for (std::size_t i = 0; i < radio.items.size(); ++i) {
        auto* r = new QRadioButton(Q(radio.items[i]), box);
        group->addButton(r, static_cast<int>(i));
        bv->addWidget(r);
    }
    // idClicked comes from user clicks, not from setChecked, so the loader below can't echo into
    // the model. The index is stored directly, not through Run, so a choice reloads no other
    // control.
    connect(group, &QButtonGroup::idClicked, this, [&radio](int id) { radio.itemIndex = id; });
    // An itemIndex that has no button, such as -1 for no choice, finds null here and leaves the
    // buttons as they are.
    OnLoad([&radio, group] {
        if (QAbstractButton* b = group->button(radio.itemIndex))
            b->setChecked(true);
    });
    return box;
}

QWidget* OptionsDialog::GeneralPage() {
    auto* page = new QWidget;
    auto* v = new QVBoxLayout(page);
    v->addWidget(RadioBox(dlg_.modeGroup, page));
    v->addStretch();
    return page;
}

QWidget* OptionsDialog::ChartsPage() {
    auto* page = new QWidget;
    auto* v = new QVBoxLayout(page);
    v->setSpacing(2);
    // Lays out one chart group, shared by FX and MX so that the two look alike. The grid has four
    // columns: the clear hour in row 0, start and end side by side in row 1, the range in row 2
    // and the note across row 3.
    const auto group = [this, page](model::Control& grp, model::EditField& clr,
                                    model::EditField& start, model::EditField& end,
                                    model::Label& range, model::CheckBox& autoBox,
                                    std::function<void()> autoClick, model::EditField& min,
                                    model::Label& dash, model::EditField& max, model::Label& note) {
        auto* box = new QGroupBox(Q(grp.caption), page);
        auto* g = new QGridLayout(box);
        g->setContentsMargins(4, 2, 4, 2);
        g->setVerticalSpacing(1);
        g->addWidget(Caption(clr, box), 0, 0);
        g->addWidget(BindEdit(clr, box), 0, 1);
        g->addWidget(Caption(start, box), 1, 0);
        g->addWidget(BindEdit(start, box), 1, 1);
        g->addWidget(Caption(end, box), 1, 2);
        g->addWidget(BindEdit(end, box), 1, 3);
        g->addWidget(BindLabel(range, box, false), 2, 0);
        // Auto box, minimum, dash and maximum sit in a row layout of their own, spanning columns 1
        // to 3, so their widths don't have to line up with the start and end fields above.
        auto* rangeRow = new QHBoxLayout;
        rangeRow->addWidget(BindCheck(autoBox, box, std::move(autoClick)));
        rangeRow->addWidget(BindEdit(min, box));
        rangeRow->addWidget(BindLabel(dash, box, false));
        rangeRow->addWidget(BindEdit(max, box));
        g->addLayout(rangeRow, 2, 1, 1, 3);
        g->addWidget(BindLabel(note, box, false), 3, 0, 1, 4);
        return box;
    };
    // The auto box's handler lets the model decide whether minimum and maximum are enabled; the
    // reload that follows a handler brings that state to the two edits.
    v->addWidget(group(
        dlg_.fxChartsGroup, dlg_.fxClearChartsHour, dlg_.fxStartTime, dlg_.fxEndTime,
        dlg_.fxRangeLabel, dlg_.fxAuto, [this] { dlg_.EnableFxRangeUnlessAuto(); }, dlg_.fxMinimum,
        dlg_.fxDashLabel, dlg_.fxMaximum, dlg_.fxHoursLabel));
    v->addWidget(group(
        dlg_.mxChartsGroup, dlg_.mxClearChartsHour, dlg_.mxStartTime, dlg_.mxEndTime,
        dlg_.mxRangeLabel, dlg_.mxAuto, [this] { dlg_.EnableMxRangeUnlessAuto(); }, dlg_.mxMinimum,
        dlg_.mxDashLabel, dlg_.mxMaximum, dlg_.mxHoursLabel));
    QLabel* hours = BindLabel(dlg_.midnightNoteLabel, page, false);
    // Without wrapping, the label's minimum width would be its longest line, and the whole dialog
    // would have to be that wide.
    hours->setWordWrap(true);
    v->addWidget(hours);
    auto* g = new QGridLayout;
    g->setVerticalSpacing(1);
    g->addWidget(Caption(dlg_.smoothing, page), 0, 0);
    g->addWidget(BindEdit(dlg_.smoothing, page), 0, 1);
    g->addWidget(Caption(dlg_.clipping, page), 1, 0);
    g->addWidget(BindEdit(dlg_.clipping, page), 1, 1);
    g->addWidget(BindLabel(dlg_.percentLabel, page, false), 1, 2);
    v->addLayout(g);
    QLabel* update = BindLabel(dlg_.updateNoteLabel, page, false);
    update->setWordWrap(true);
    v->addWidget(update);
    v->addStretch();
    return page;
}

QWidget* OptionsDialog::LoggingPage() {
    auto* page = new QWidget;
    auto* v = new QVBoxLayout(page);
    v->addWidget(BindCheck(dlg_.loggingEnabled, page, nullptr));
    // A titled box with two check boxes. They have no handler: the other controls on this page
    // don't depend on them.
    const auto group = [this, page](model::Control& grp, model::CheckBox& a, model::CheckBox& b) {
        auto* box = new QGroupBox(Q(grp.caption), page);
        auto* bv = new QVBoxLayout(box);
        bv->addWidget(BindCheck(a, box, nullptr));
        bv->addWidget(BindCheck(b, box, nullptr));
        return box;
    };
    v->addWidget(group(dlg_.priorDayGroup, dlg_.priorDayLogs, dlg_.priorDayStats));
    v->addWidget(group(dlg_.avgDayGroup, dlg_.avgDayLogs, dlg_.avgDayStats));
    v->addStretch();
    return page;
}

QWidget* OptionsDialog::TestFilePage() {
    auto* page = new QWidget;
    auto* g = new QGridLayout(page);
    g->addWidget(Caption(dlg_.fileName, page), 0, 0, 1, 2);
    g->addWidget(BindEdit(dlg_.fileName, page), 1, 0);
    // chooseFile is read at the click, so one replaced after construction is used. An empty
    // function counts as a cancel: the model gets "" and has to cope with it.
    browse_ = BindButton(dlg_.browseButton, page, [this] {
        const std::string path = chooseFile ? chooseFile() : std::string();
        dlg_.TakeChosenTestFile(path);
    });
    browse_->setFixedWidth(28);
    g->addWidget(browse_, 1, 1);
    g->addWidget(Caption(dlg_.fileInterval, page), 2, 0, 1, 2);
    g->addWidget(BindEdit(dlg_.fileInterval, page), 3, 0);
    // Row 4 holds nothing and takes all spare height, which keeps the fields together at the top
    // of the page.
    g->setRowStretch(4, 1);
    return page;
}

QWidget* OptionsDialog::MatePage() {
    auto* page = new QWidget;
    auto* g = new QGridLayout(page);
    g->addWidget(Caption(dlg_.matePort, page), 0, 0);
    g->addWidget(BindEdit(dlg_.matePort, page), 0, 1);
    g->addWidget(Caption(dlg_.mateDevice, page), 1, 0, 1, 2);
    g->addWidget(BindEdit(dlg_.mateDevice, page), 2, 0, 1, 2);
    g->addWidget(BindCheck(dlg_.mateDtr, page, nullptr), 3, 0, 1, 2);
    g->addWidget(BindCheck(dlg_.mateRts, page, nullptr), 4, 0, 1, 2);
    g->addWidget(RadioBox(dlg_.fxModeTable, page), 5, 0, 1, 2);
    g->addWidget(BindCheck(dlg_.controlEnabled, page, nullptr), 6, 0, 1, 2);
    g->setRowStretch(7, 1);
    return page;
}

// Rows are counted as they are filled: `enable` is row 0 and the fields start at row 1. MQTT's six
// fields take rows 1 to 6, its TLS box row 7, and the empty row 8 gets the stretch. Without
// `last`, the stretch goes to the row right after the fields. The list holds pointers to model
// members, so none may be null.
QWidget* OptionsDialog::ServicePage(model::CheckBox& enable,
                                    std::initializer_list<model::EditField*> fields,
                                    model::CheckBox* last) {
    auto* page = new QWidget;
    auto* g = new QGridLayout(page);
    g->addWidget(BindCheck(enable, page, nullptr), 0, 0, 1, 2);
    int row = 1;
    for (model::EditField* f : fields) {
        g->addWidget(Caption(*f, page), row, 0);
        g->addWidget(BindEdit(*f, page), row, 1);
        ++row;
    }
    if (last)
        g->addWidget(BindCheck(*last, page, nullptr), row++, 0, 1, 2);
    g->setRowStretch(row, 1);
    return page;
}

QWidget* OptionsDialog::StargatePage() {
    return ServicePage(dlg_.sgEnabled, {&dlg_.sgHost, &dlg_.sgPort, &dlg_.sgUser, &dlg_.sgPassword,
                                        &dlg_.sgBaseVariable});
}

QWidget* OptionsDialog::MqttPage() {
    return ServicePage(dlg_.mqttEnabled,
                       {&dlg_.mqttHost, &dlg_.mqttPort, &dlg_.mqttUser, &dlg_.mqttPassword,
                        &dlg_.mqttTopicPrefix, &dlg_.mqttDiscoveryPrefix},
                       &dlg_.mqttTls);
}

QWidget* OptionsDialog::Mate3Page() {
    return ServicePage(dlg_.mate3Enabled, {&dlg_.mate3Host, &dlg_.mate3Port, &dlg_.mate3Unit});
}

QWidget* OptionsDialog::WebPage() {
    return ServicePage(dlg_.webEnabled, {&dlg_.webBind, &dlg_.webPort, &dlg_.webToken});
}

} // namespace kestrano::desktop
