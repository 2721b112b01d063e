/*
 * Mirrors one DeviceMonitor in Qt widgets. Sync carries the model's state to the views, comparing
 * first so that unchanged texts, fonts and styles are not set again. In the other direction, move
 * and resize events store the window's geometry in the form, except while the code itself is
 * placing the window. Closing only hides the window, and Reopen brings it back. Once Retire has
 * run, Sync, StoreBounds, Reopen and closeEvent no longer touch the model.
 */
#include "desktop/DeviceWindow.h"

#include "desktop/DesignFont.h"

#include <QCloseEvent>
#include <QFile>
#include <QFileDialog>
#include <QFont>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMessageBox>
#include <QString>
#include <algorithm>

namespace kestrano::desktop {

namespace {

// Writes the colour as six hex digits, padded with zeros: 0xFF becomes "#0000ff".
QString Colour(std::uint32_t c) {
    return QStringLiteral("#%1").arg(c, 6, 16, QLatin1Char('0'));
}

} // namespace

DeviceWindow::DeviceWindow(monitors::DeviceMonitor& window, Guard guard)
    : QWidget(nullptr, Qt::Window), window_(window), guard_(std::move(guard)) {
    setFont(DesignFont());
    setAttribute(Qt::WA_QuitOnClose, false); // only the main window ends the program
    setAutoFillBackground(true);

    // The chart takes the room; the panel of grid and labels beside it keeps
    // its designed size and the places within it.
    panelLeft_ = std::min(window_.valueGrid.bounds.left, window_.lblTitle.left);
    for (const model::Label& m : window_.statusLabels)
        panelLeft_ = std::min(panelLeft_, m.left);
    chart_ = new ChartView(window_.chart, this);
    panel_ = new QWidget(this);
    panel_->setFixedSize(std::max(1, kDesignWidth - panelLeft_), window_.chart.bounds.height);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    // The designed gap between chart and panel becomes the layout's spacing: a panel at 440 beside
    // a chart 430 wide gives 10. An overlap in the design gives 0.
    row->setSpacing(std::max(0, panelLeft_ - window_.chart.bounds.width));
    row->addWidget(chart_, 1);
    row->addWidget(panel_, 0, Qt::AlignTop);

    grid_ = new QTableWidget(panel_);
    grid_->horizontalHeader()->hide();
    grid_->verticalHeader()->hide();
    grid_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    grid_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    grid_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grid_->setSelectionMode(QAbstractItemView::NoSelection);
    grid_->setFocusPolicy(Qt::NoFocus);
    // The style's own minimum section size would otherwise widen columns or rows that the model
    // wants smaller.
    grid_->horizontalHeader()->setMinimumSectionSize(1);
    grid_->verticalHeader()->setMinimumSectionSize(1);

    for (QLabel*& label : labels_)
        label = new QLabel(panel_);

    askSaveFile = [this](const QString& title, const QString& suggested, const QString& filter) {
        return QFileDialog::getSaveFileName(this, title, suggested, filter);
    };

    // While this flag is set, move and resize events do not write the geometry back into the form.
    placing_ = true;
    const model::Rect& b = window_.form.bounds;
    setGeometry(b.left, b.top, b.width, b.height);
    placing_ = false;
    Sync();
    // Lay out now: a window that is not shown yet gets no resize event.
    row->activate();
}

void DeviceWindow::Sync() {
    if (retired_)
        return;
    const QString caption = QString::fromStdString(window_.form.caption);
    if (windowTitle() != caption)
        setWindowTitle(caption);
    chart_->Sync();
    SyncGrid();
    SyncLabel(labels_[0], window_.lblTitle);
    // The title has slot 0, so status label i goes to slot i + 1; the six slots hold at most five
    // status labels.
    for (std::size_t i = 0; i < window_.statusLabels.size(); ++i)
        SyncLabel(labels_[i + 1], window_.statusLabels[i]);
}

void DeviceWindow::SyncGrid() {
    const model::TextGrid& g = window_.valueGrid;
    grid_->setGeometry(g.bounds.left - panelLeft_, g.bounds.top, g.bounds.width, g.bounds.height);
    // The cells are gone through only when the revision or the column count differs; the geometry
    // above is set every time. The stored revision starts with all bits set, so a model still at
    // revision 0 is filled on the first call.
    if (g.revision == gridRevision_ && grid_->columnCount() == g.ColCount())
        return;
    gridRevision_ = g.revision;
    grid_->setColumnCount(g.ColCount());
    grid_->setRowCount(g.RowCount());
    for (int c = 0; c < g.ColCount(); ++c)
        grid_->setColumnWidth(c, g.defaultColWidth);
    for (int r = 0; r < g.RowCount(); ++r)
        grid_->setRowHeight(r, g.defaultRowHeight);
    const QBrush fixedBrush = palette().brush(QPalette::Button);
    for (int r = 0; r < g.RowCount(); ++r) {
        for (int c = 0; c < g.ColCount(); ++c) {
            QTableWidgetItem* item = grid_->item(r, c);
            // Items are made once and then reused, with the table as their owner. The background
            // of fixed cells is set only at that moment.
            if (!item) {
                item = new QTableWidgetItem;
                item->setFlags(Qt::ItemIsEnabled);
                if (r < g.fixedRows || c < g.fixedCols)
                    item->setBackground(fixedBrush);
                grid_->setItem(r, c, item);
            }
            // Cell takes the column first, while the table's item() takes the row first.
            const QString text = QString::fromStdString(g.Cell(c, r));
            if (item->text() != text)
                item->setText(text);
        }
    }
}

void DeviceWindow::SyncLabel(QLabel* view, const model::Label& model) {
    // A label still holding its design's placeholder has nothing to say yet.
    const QString text = !model.placeholder.empty() && model.text == model.placeholder
                             ? QString()
                             : QString::fromStdString(model.text);
    // The comparison spares needless layout and repainting, as Sync may run often with nothing
    // new.
    if (view->text() != text)
        view->setText(text);
    QFont f = font();
    f.setPixelSize(model.fontPixels);
    if (view->font() != f)
        view->setFont(f);
    // Black is the design's window text: the palette's text colour, which
    // also reads on a dark theme.
    const QString style =
        model.colour == 0 ? QString() : QStringLiteral("color: %1;").arg(Colour(model.colour));
    if (view->styleSheet() != style)
        view->setStyleSheet(style);
    const int left = model.left - panelLeft_;
    if (model.centred) {
        // Centred over the rest of the panel's width, from its left.
        view->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
        view->setGeometry(left, model.top, std::max(1, panel_->width() - left),
                          view->sizeHint().height());
    } else {
        // The size depends on text, font and style, so this must come after all three are set.
        view->adjustSize();
        view->move(left, model.top);
    }
    view->setVisible(model.visible);
}

void DeviceWindow::StoreBounds() {
    if (retired_ || placing_)
        return;
    // Client geometry both ways: a frame the window system adds later must
    // not make the window creep from run to run.
    window_.form.bounds = {geometry().x(), geometry().y(), width(), height()};
}

void DeviceWindow::Place(const QRect& client) {
    placing_ = true;
    setGeometry(client);
    placing_ = false;
    // Laying out at once also covers a hidden window. StoreBounds comes after the flag is cleared,
    // since it returns early while the flag is set.
    layout()->activate();
    StoreBounds();
}

void DeviceWindow::Reopen() {
    if (retired_)
        return;
    window_.form.visible = true;
    // The views are brought up to date before the window appears, so old values are not shown
    // first.
    Sync();
    show();
    raise();
    activateWindow();
}

void DeviceWindow::moveEvent(QMoveEvent* e) {
    QWidget::moveEvent(e);
    StoreBounds();
}

void DeviceWindow::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    StoreBounds();
}

void DeviceWindow::closeEvent(QCloseEvent* e) {
    // Closing hides the window; it goes on receiving records.
    e->ignore();
    if (!retired_) {
        StoreBounds();
        // The bounds are stored before the model's close handler runs. `visible` is cleared
        // outside the guarded call, so an exception that the guard reports does not leave the form
        // marked visible.
        guard_([this] { window_.FormClose(); });
        window_.form.visible = false;
    }
    hide();
}

void DeviceWindow::Retire() {
    // Set before hiding, so that an event caused by hide() already finds the window retired.
    retired_ = true;
    hide();
}

// Builds the name from the address and as much of the date as is set. Address A with 7 March 2024
// gives "chartA-20240307.csv", day 0 gives "chartA-202403.csv", and year and day both 0 give
// "chartA.csv".
QString DeviceWindow::SuggestedName(const QString& extension) const {
    QString name = QStringLiteral("chart") + QLatin1Char(window_.Address());
    if (window_.Year() > 0)
        name += QStringLiteral("-%1%2")
                    .arg(window_.Year())
                    .arg(window_.Month(), 2, 10, QLatin1Char('0'));
    if (window_.Day() > 0)
        name += QStringLiteral("%1").arg(window_.Day(), 2, 10, QLatin1Char('0'));
    return name + extension;
}

bool DeviceWindow::ExportPng(const QString& path) const {
    return chart_->savePng(path, 0, 0, chart_->devicePixelRatioF());
}

bool DeviceWindow::ExportCsv(const QString& path) const {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    const QByteArray bytes = ChartView::PointsCsv(window_.chart).toUtf8();
    // A short write counts as failure. So does a failed flush, because write() may only have
    // filled the buffer and a full disk can show up first when it is emptied.
    return f.write(bytes) == bytes.size() && f.flush();
}

QMenu* DeviceWindow::MakeContextMenu(QWidget* parent) {
    auto* menu = new QMenu(parent);
    // Shared by both exports, which differ in texts and in the writing method passed as a member
    // pointer. An empty path means the user cancelled and ends without a message; only a failed
    // write gives a warning.
    const auto exporter = [this](const QString& title, const QString& extension,
                                 const QString& filter,
                                 bool (DeviceWindow::*write)(const QString&) const) {
        const QString path = askSaveFile(title, SuggestedName(extension), filter);
        if (!path.isEmpty() && !(this->*write)(path))
            QMessageBox::warning(this, windowTitle(), QStringLiteral("Cannot create file ") + path);
    };
    QAction* png = menu->addAction(QStringLiteral("Export Chart as PNG..."));
    png->setObjectName(QStringLiteral("exportPng"));
    // The helper is captured by copy, since the local one is gone by the time the user picks an
    // entry.
    connect(png, &QAction::triggered, this, [exporter] {
        exporter(QStringLiteral("Export Chart"), QStringLiteral(".png"),
                 QStringLiteral("PNG pictures (*.png)"), &DeviceWindow::ExportPng);
    });
    QAction* csv = menu->addAction(QStringLiteral("Export Points as CSV..."));
    csv->setObjectName(QStringLiteral("exportCsv"));
    connect(csv, &QAction::triggered, this, [exporter] {
        exporter(QStringLiteral("Export Points"), QStringLiteral(".csv"),
                 QStringLiteral("CSV files (*.csv)"), &DeviceWindow::ExportCsv);
    });
    menu->addSeparator();
    QAction* follow = menu->addAction(QStringLiteral("Follow New Points"));
    follow->setObjectName(QStringLiteral("follow"));
    follow->setCheckable(true);
    follow->setChecked(chart_->Following());
    connect(follow, &QAction::triggered, chart_, [this] { chart_->Follow(); });
    return menu;
}

void DeviceWindow::contextMenuEvent(QContextMenuEvent* e) {
    QMenu* menu = MakeContextMenu(this);
    // popup() returns at once, so the menu has to live on the heap and delete itself when it
    // closes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(e->globalPos());
}

} // namespace kestrano::desktop
