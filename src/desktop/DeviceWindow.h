#pragma once
// A device window (live monitor or replay viewer) drawn from its DeviceMonitor:
// the chart, which takes whatever room the window has, and beside it the value
// grid, title and status labels at their places and sizes; the caption; and
// the geometry, which goes back into the form as the user moves it. Its
// context menu exports the chart as a picture and its points as CSV.

#include "desktop/ChartView.h"
#include "desktop/Guard.h"
#include "monitors/DeviceMonitor.h"

#include <QLabel>
#include <QMenu>
#include <QTableWidget>
#include <QWidget>
#include <array>
#include <cstdint>
#include <functional>

namespace kestrano::desktop {

class DeviceWindow : public QWidget {
    Q_OBJECT
  public:
    // The client width of the window's design, which the panel beside the
    // chart is measured against.
    static constexpr int kDesignWidth = 632;

    DeviceWindow(monitors::DeviceMonitor& window, Guard guard);

    // Takes over the model's changes; the chart replots only if its series
    // changed.
    void Sync();
    // The model goes away or was destroyed: no more calls into it.
    void Retire();
    // Puts the window at `client` and keeps that as the form's geometry.
    void Place(const QRect& client);
    // Shows a hidden window again and brings it to the front.
    void Reopen();

    monitors::DeviceMonitor& Model() const { return window_; }
    ChartView* Chart() const { return chart_; }
    QTableWidget* Grid() const { return grid_; }
    // 0: lblTitle, 1..5: the five statusLabels.
    QLabel* Label(int i) const { return labels_[static_cast<std::size_t>(i)]; }

    // The context menu's commands, made anew for each menu.
    QMenu* MakeContextMenu(QWidget* parent);
    // Write the chart's picture or its points; false if the file could not
    // be written.
    bool ExportPng(const QString& path) const;
    bool ExportCsv(const QString& path) const;
    // Asks for the file to save to (title, suggested name, filter); empty
    // when the user cancelled. A file dialog unless a test sets another.
    std::function<QString(const QString&, const QString&, const QString&)> askSaveFile;

  protected:
    void closeEvent(QCloseEvent* e) override;
    void moveEvent(QMoveEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void contextMenuEvent(QContextMenuEvent* e) override;

  private:
    void SyncGrid();
    void SyncLabel(QLabel* view, const model::Label& model);
    void StoreBounds();
    QString SuggestedName(const QString& extension) const;

    monitors::DeviceMonitor& window_;
    Guard guard_;
    ChartView* chart_ = nullptr;
    QWidget* panel_ = nullptr;
    int panelLeft_ = 0;
    QTableWidget* grid_ = nullptr;
    std::array<QLabel*, 6> labels_{};
    std::uint64_t gridRevision_ = ~std::uint64_t{0};
    bool retired_ = false;
    bool placing_ = false;
};

} // namespace kestrano::desktop
