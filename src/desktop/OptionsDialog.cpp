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

QLabel* Caption(const model::Control& c, QWidget* parent) {
    return new QLabel(Q(c.caption), parent);
}

} // namespace

OptionsDialog::OptionsDialog(dialogs::OptionsModel& dlg, platform::Messages& messages, Guard guard,
                             QWidget* parent)
    : ModelDialog(dlg.form, std::move(guard), parent), dlg_(dlg), messages_(messages) {
    setObjectName(QStringLiteral("dlgOpts"));
    chooseFile = [this] {
        return QFileDialog::getOpenFileName(this, QStringLiteral("Test File Name"), Q(dlg_.appDir))
            .toStdString();
    };

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(4, 4, 4, 4);
    tabs_ = new QTabWidget(this);
    tabs_->setUsesScrollButtons(false); // every tab in sight
    QWidget* pages[] = {GeneralPage(),  ChartsPage(), LoggingPage(), TestFilePage(), MatePage(),
                        StargatePage(), MqttPage(),   WebPage(),     Mate3Page()};
    for (std::size_t i = 0; i < std::size(pages); ++i)
        tabs_->addTab(pages[i], Q(dlg_.pageControl.tabs.at(i)));
    connect(tabs_, &QTabWidget::currentChanged, this,
            [this](int i) { dlg_.pageControl.activePage = i; });
    OnLoad([this] { tabs_->setCurrentIndex(dlg_.pageControl.activePage); });
    outer->addWidget(tabs_);

    auto* strip = new QHBoxLayout;
    strip->addStretch();
    ok_ = BindButton(dlg_.btnOK, this, nullptr);
    cancel_ = BindButton(dlg_.btnCancel, this, nullptr);
    help_ = BindButton(dlg_.btnHelp, this,
                       [this] { messages_.ShowMessage(dialogs::OptionsModel::HelpText()); });
    strip->addWidget(ok_);
    strip->addWidget(cancel_);
    strip->addWidget(help_);
    outer->addLayout(strip);
}

QWidget* OptionsDialog::RadioBox(model::RadioGroup& radio, QWidget* parent) {
    auto* box = new QGroupBox(Q(radio.caption), parent);
    auto* bv = new QVBoxLayout(box);
    auto* group = new QButtonGroup(box);
    for (std::size_t i = 0; i < radio.items.size(); ++i) {
        auto* r = new QRadioButton(Q(radio.items[i]), box);
        group->addButton(r, static_cast<int>(i));
        bv->addWidget(r);
    }
    connect(group, &QButtonGroup::idClicked, this, [&radio](int id) { radio.itemIndex = id; });
    OnLoad([&radio, group] {
        if (QAbstractButton* b = group->button(radio.itemIndex))
            b->setChecked(true);
    });
    return box;
}

QWidget* OptionsDialog::GeneralPage() {
    auto* page = new QWidget;
    auto* v = new QVBoxLayout(page);
    v->addWidget(RadioBox(dlg_.grpRadMode, page));
    v->addStretch();
    return page;
}

QWidget* OptionsDialog::ChartsPage() {
    auto* page = new QWidget;
    auto* v = new QVBoxLayout(page);
    v->setSpacing(2);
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
        auto* rangeRow = new QHBoxLayout;
        rangeRow->addWidget(BindCheck(autoBox, box, std::move(autoClick)));
        rangeRow->addWidget(BindEdit(min, box));
        rangeRow->addWidget(BindLabel(dash, box, false));
        rangeRow->addWidget(BindEdit(max, box));
        g->addLayout(rangeRow, 2, 1, 1, 3);
        g->addWidget(BindLabel(note, box, false), 3, 0, 1, 4);
        return box;
    };
    v->addWidget(group(
        dlg_.grpFxCharts, dlg_.edMskChFxClr, dlg_.edMskChFxStart, dlg_.edMskChFxEnd,
        dlg_.lblFxRange, dlg_.chkBoxFXAuto, [this] { dlg_.chkBoxFXAutoClick(); }, dlg_.edFxMin,
        dlg_.lblFxDash, dlg_.edFxMax, dlg_.lblFxNote));
    v->addWidget(group(
        dlg_.grpMxCharts, dlg_.edMskChMxClr, dlg_.edMskChMxStart, dlg_.edMskChMxEnd,
        dlg_.lblMxRange, dlg_.chkBoxMxAuto, [this] { dlg_.chkBoxMxAutoClick(); }, dlg_.edMxMin,
        dlg_.lblMxDash, dlg_.edMxMax, dlg_.lblMxNote));
    QLabel* hours = BindLabel(dlg_.lblHoursNote, page, false);
    hours->setWordWrap(true);
    v->addWidget(hours);
    auto* g = new QGridLayout;
    g->setVerticalSpacing(1);
    g->addWidget(Caption(dlg_.edSmFactor, page), 0, 0);
    g->addWidget(BindEdit(dlg_.edSmFactor, page), 0, 1);
    g->addWidget(Caption(dlg_.edclFactor, page), 1, 0);
    g->addWidget(BindEdit(dlg_.edclFactor, page), 1, 1);
    g->addWidget(BindLabel(dlg_.lblPercent, page, false), 1, 2);
    v->addLayout(g);
    QLabel* update = BindLabel(dlg_.lblUpdateNote, page, false);
    update->setWordWrap(true);
    v->addWidget(update);
    v->addStretch();
    return page;
}

QWidget* OptionsDialog::LoggingPage() {
    auto* page = new QWidget;
    auto* v = new QVBoxLayout(page);
    v->addWidget(BindCheck(dlg_.chkBoxLogEnabled, page, nullptr));
    const auto group = [this, page](model::Control& grp, model::CheckBox& a, model::CheckBox& b) {
        auto* box = new QGroupBox(Q(grp.caption), page);
        auto* bv = new QVBoxLayout(box);
        bv->addWidget(BindCheck(a, box, nullptr));
        bv->addWidget(BindCheck(b, box, nullptr));
        return box;
    };
    v->addWidget(group(dlg_.grpPriorDay, dlg_.chkBxPriorLog, dlg_.chkBxPriorStats));
    v->addWidget(group(dlg_.grpAvgDay, dlg_.chkBxAvgLog, dlg_.chkBxAvgStats));
    v->addStretch();
    return page;
}

QWidget* OptionsDialog::TestFilePage() {
    auto* page = new QWidget;
    auto* g = new QGridLayout(page);
    g->addWidget(Caption(dlg_.edTstFileName, page), 0, 0, 1, 2);
    g->addWidget(BindEdit(dlg_.edTstFileName, page), 1, 0);
    browse_ = BindButton(dlg_.btnBrouse, page, [this] {
        const std::string path = chooseFile ? chooseFile() : std::string();
        dlg_.btnBrouseClick(path);
    });
    browse_->setFixedWidth(28);
    g->addWidget(browse_, 1, 1);
    g->addWidget(Caption(dlg_.edMskFileIntvl, page), 2, 0, 1, 2);
    g->addWidget(BindEdit(dlg_.edMskFileIntvl, page), 3, 0);
    g->setRowStretch(4, 1);
    return page;
}

QWidget* OptionsDialog::MatePage() {
    auto* page = new QWidget;
    auto* g = new QGridLayout(page);
    g->addWidget(Caption(dlg_.edMskCommPort, page), 0, 0);
    g->addWidget(BindEdit(dlg_.edMskCommPort, page), 0, 1);
    g->addWidget(Caption(dlg_.edMateDevice, page), 1, 0, 1, 2);
    g->addWidget(BindEdit(dlg_.edMateDevice, page), 2, 0, 1, 2);
    g->addWidget(BindCheck(dlg_.chkBoxMateDtr, page, nullptr), 3, 0, 1, 2);
    g->addWidget(BindCheck(dlg_.chkBoxMateRts, page, nullptr), 4, 0, 1, 2);
    g->addWidget(RadioBox(dlg_.grpFxModeTable, page), 5, 0, 1, 2);
    g->addWidget(BindCheck(dlg_.chkBoxControlEnabled, page, nullptr), 6, 0, 1, 2);
    g->setRowStretch(7, 1);
    return page;
}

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
    return ServicePage(dlg_.chkBoxSgEnabled, {&dlg_.edSgIpAddr, &dlg_.edSgPort, &dlg_.edUserId,
                                              &dlg_.edPassword, &dlg_.edMskBaseVarId});
}

QWidget* OptionsDialog::MqttPage() {
    return ServicePage(dlg_.chkBoxMqttEnabled,
                       {&dlg_.edMqttHost, &dlg_.edMqttPort, &dlg_.edMqttUser, &dlg_.edMqttPassword,
                        &dlg_.edMqttPrefix, &dlg_.edMqttDiscoveryPrefix},
                       &dlg_.chkBoxMqttTls);
}

QWidget* OptionsDialog::Mate3Page() {
    return ServicePage(dlg_.chkBoxMate3Enabled,
                       {&dlg_.edMate3Host, &dlg_.edMate3Port, &dlg_.edMate3Unit});
}

QWidget* OptionsDialog::WebPage() {
    return ServicePage(dlg_.chkBoxWebEnabled, {&dlg_.edWebBind, &dlg_.edWebPort, &dlg_.edWebToken});
}

} // namespace kestrano::desktop
