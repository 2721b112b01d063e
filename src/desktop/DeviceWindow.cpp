#include "desktop/DeviceWindow.h"

#include "desktop/DesignFont.h"

#include <QCloseEvent>
#include <QFont>
#include <QHeaderView>
#include <QString>

namespace kestrano::desktop {

namespace {

QString Colour(std::uint32_t c) {
    return QStringLiteral("#%1").arg(c, 6, 16, QLatin1Char('0'));
}

} // namespace

DeviceWindow::DeviceWindow(DeviceMonitor& window, Guard guard)
    : QWidget(nullptr, Qt::Window), window_(window), guard_(std::move(guard)) {
    setFont(DesignFont());
    setAttribute(Qt::WA_QuitOnClose, false); // only the main window ends the program
    setAutoFillBackground(true);

    chart_ = new ChartView(window_.chart, this);

    grid_ = new QTableWidget(this);
    grid_->horizontalHeader()->hide();
    grid_->verticalHeader()->hide();
    grid_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    grid_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    grid_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grid_->setSelectionMode(QAbstractItemView::NoSelection);
    grid_->setFocusPolicy(Qt::NoFocus);
    grid_->horizontalHeader()->setMinimumSectionSize(1);
    grid_->verticalHeader()->setMinimumSectionSize(1);

    const std::array<const ui::Label*, 6> models{&window_.lblTitle,     &window_.statusLabel1,
                                                 &window_.statusLabel2, &window_.statusLabel3,
                                                 &window_.statusLabel4, &window_.statusLabel5};
    for (std::size_t i = 0; i < models.size(); ++i)
        labels_[i] = new QLabel(this);

    placing_ = true;
    const ui::Rect& b = window_.form.bounds;
    setGeometry(b.left, b.top, b.width, b.height);
    placing_ = false;
    Sync();
}

void DeviceWindow::Sync() {
    if (retired_)
        return;
    const QString caption = QString::fromStdString(window_.form.caption);
    if (windowTitle() != caption)
        setWindowTitle(caption);
    chart_->setGeometry(window_.chart.bounds.left, window_.chart.bounds.top,
                        window_.chart.bounds.width, window_.chart.bounds.height);
    chart_->Sync();
    SyncGrid();
    SyncLabel(labels_[0], window_.lblTitle);
    SyncLabel(labels_[1], window_.statusLabel1);
    SyncLabel(labels_[2], window_.statusLabel2);
    SyncLabel(labels_[3], window_.statusLabel3);
    SyncLabel(labels_[4], window_.statusLabel4);
    SyncLabel(labels_[5], window_.statusLabel5);
}

void DeviceWindow::SyncGrid() {
    const ui::TextGrid& g = window_.valueGrid;
    grid_->setGeometry(g.bounds.left, g.bounds.top, g.bounds.width, g.bounds.height);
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
            if (!item) {
                item = new QTableWidgetItem;
                item->setFlags(Qt::ItemIsEnabled);
                if (r < g.fixedRows || c < g.fixedCols)
                    item->setBackground(fixedBrush);
                grid_->setItem(r, c, item);
            }
            const QString text = QString::fromStdString(g.Cell(c, r));
            if (item->text() != text)
                item->setText(text);
        }
    }
}

void DeviceWindow::SyncLabel(QLabel* view, const ui::Label& model) {
    const QString text = QString::fromStdString(model.text);
    if (view->text() != text)
        view->setText(text);
    QFont f = font();
    f.setPixelSize(model.fontPixels);
    if (view->font() != f)
        view->setFont(f);
    const QString style = QStringLiteral("color: %1;").arg(Colour(model.colour));
    if (view->styleSheet() != style)
        view->setStyleSheet(style);
    if (model.centred) {
        // Centred over the rest of the window's width, from its left.
        view->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
        view->setGeometry(model.left, model.top, std::max(1, width() - model.left),
                          view->sizeHint().height());
    } else {
        view->adjustSize();
        view->move(model.left, model.top);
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
        guard_([this] { window_.FormClose(); });
        window_.form.visible = false;
    }
    hide();
}

void DeviceWindow::Retire() {
    retired_ = true;
    hide();
}

} // namespace kestrano::desktop
