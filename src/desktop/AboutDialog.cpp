/*
 * Builds the about box: a raised panel holds the icon and four texts, and an OK button sits below
 * it. Every label and the button come from the base class's Bind calls on the model's fields, so
 * this code sets their looks and places and leaves the wording to the model.
 */
#include "desktop/AboutDialog.h"

#include "desktop/AppIcon.h"

#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QVBoxLayout>

namespace kestrano::desktop {

AboutDialog::AboutDialog(dialogs::AboutModel& box, Guard guard, QWidget* parent)
    : ModelDialog(box.form, std::move(guard), parent), box_(box) {
    setObjectName(QStringLiteral("AboutBox"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(6, 6, 6, 6);
    auto* panel = new QFrame(this);
    panel->setFrameShape(QFrame::Panel);
    panel->setFrameShadow(QFrame::Raised);
    auto* g = new QGridLayout(panel);
    auto* icon = new QLabel(panel);
    // scaled() ignores the aspect ratio unless told otherwise, which gives the uneven 65 by 57.
    icon->setPixmap(AppIconPixmap(57).scaled(65, 57)); // stretched, as designed
    icon->setFixedSize(65, 57);
    // Spans the three rows beside the first labels; the comments take row 3 across both columns.
    g->addWidget(icon, 0, 0, 3, 1, Qt::AlignTop);
    product_ = BindLabel(box_.lblProductName, panel, false);
    QFont big = product_->font();
    big.setPointSize(12);
    big.setBold(true);
    product_->setFont(big);
    product_->setStyleSheet(QStringLiteral("color: #0000ff;"));
    version_ = BindLabel(box_.lblVersion, panel, false);
    copyright_ = BindLabel(box_.lblCopyright, panel, false);
    comments_ = BindLabel(box_.lblComments, panel, false);
    comments_->setWordWrap(true);
    g->addWidget(product_, 0, 1);
    g->addWidget(version_, 1, 1);
    g->addWidget(copyright_, 2, 1);
    g->addWidget(comments_, 3, 0, 1, 2);
    outer->addWidget(panel);
    auto* strip = new QHBoxLayout;
    // Equal stretches on both sides keep the button centred at any width.
    strip->addStretch();
    ok_ = BindButton(box_.btnOK, this, nullptr);
    strip->addWidget(ok_);
    strip->addStretch();
    outer->addLayout(strip);
}

} // namespace kestrano::desktop
