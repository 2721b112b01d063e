/*
 * Builds the text area, status line and menus once, and then keeps window and form in step. Text
 * comes in through AppendLine and SetStatus; ApplyForm takes caption and geometry from the form,
 * and move and resize events store the geometry back. The menu actions are only created here and
 * offered as public pointers, without handlers.
 */
#include "desktop/MainWindow.h"

#include "desktop/DesignFont.h"
#include "desktop/Placement.h"
#include "desktop/QtText.h"

#include <QCloseEvent>
#include <QMenuBar>
#include <QScrollBar>
#include <QStatusBar>

namespace kestrano::desktop {

MainWindow::MainWindow(main::MainController& main) : main_(main) {
    setObjectName(QStringLiteral("frmMain"));
    setFont(DesignFont());

    memo_ = new QPlainTextEdit(this);
    memo_->setReadOnly(true);
    // Beyond this count the view drops its oldest lines by itself, so it is bound by the same
    // limit as the model's memo.
    memo_->setMaximumBlockCount(static_cast<int>(model::Memo::kMaxLines));
    memo_->setLineWrapMode(QPlainTextEdit::NoWrap);
    memo_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    memo_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Lines that were logged before this window existed are copied in here.
    for (const std::string& line : main_.memo.lines)
        memo_->appendPlainText(Q(line));
    setCentralWidget(memo_);

    status_ = new QLabel(this);
    statusBar()->addWidget(status_, 1);
    status_->setText(Q(main_.statusLine.text));

    QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
    actExit = file->addAction(QStringLiteral("E&xit"));
    QMenu* edit = menuBar()->addMenu(QStringLiteral("&Edit"));
    actOptions = edit->addAction(QStringLiteral("&Options"));
    actCopyData = edit->addAction(QStringLiteral("&CopyData"));
    actRecover = edit->addAction(QStringLiteral("&Recover Log Data"));
    QMenu* view = menuBar()->addMenu(QStringLiteral("&View"));
    actPrior = view->addAction(QStringLiteral("&Prior Day Chart"));
    actLast30 = view->addAction(QStringLiteral("&Last 30 days"));
    actAvgDay = view->addAction(QStringLiteral("&Average Day of a Month"));
    windowMenu = menuBar()->addMenu(QStringLiteral("&Window"));
    QMenu* help = menuBar()->addMenu(QStringLiteral("&Help"));
    actAbout = help->addAction(QStringLiteral("&About"));
    actAbout->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_A));
    ApplyForm();
}

void MainWindow::AppendLine(const std::string& line) {
    memo_->appendPlainText(Q(line));
}

void MainWindow::SetStatus(const std::string& text) {
    status_->setText(Q(text));
}

void MainWindow::ApplyForm(bool savedPosition) {
    setWindowTitle(Q(main_.form.caption));
    placing_ = true;
    const model::Rect& b = main_.form.bounds;
    if (savedPosition) {
        setGeometry(BroughtOnScreen(QRect(b.left, b.top, b.width, b.height), AvailableScreens(),
                                    TitleBarHeight(this)));
    } else {
        resize(b.width, b.height);
    }
    placing_ = false;
    // The place may have been corrected to fit a screen, so the form takes over the geometry
    // really used. This works only after `placing_` is cleared.
    if (savedPosition)
        StoreBounds();
}

void MainWindow::StoreBounds() {
    // After the shutdown, late move or resize events leave the form as it was.
    if (placing_ || main_.IsShutDown())
        return;
    main_.form.bounds = {geometry().x(), geometry().y(), width(), height()};
}

void MainWindow::moveEvent(QMoveEvent* e) {
    QMainWindow::moveEvent(e);
    StoreBounds();
}

void MainWindow::resizeEvent(QResizeEvent* e) {
    QMainWindow::resizeEvent(e);
    StoreBounds();
}

void MainWindow::closeEvent(QCloseEvent* e) {
    // This has to come before onClose: once the controller is shut down, StoreBounds does nothing.
    StoreBounds();
    if (onClose)
        onClose();
    e->accept();
}

} // namespace kestrano::desktop
