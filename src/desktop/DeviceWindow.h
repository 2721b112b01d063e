#pragma once
// A device window (live monitor or replay viewer) drawn from its DeviceMonitor:
// chart, value grid, title and status labels at their places, the caption,
// and the geometry, which goes back into the form as the user moves it.

#include "desktop/ChartView.h"
#include "desktop/Guard.h"
#include "monitors/DeviceMonitor.h"

#include <QLabel>
#include <QTableWidget>
#include <QWidget>
#include <array>
#include <cstdint>

namespace kestrano::desktop {

class DeviceWindow : public QWidget {
    Q_OBJECT
  public:
    DeviceWindow(DeviceMonitor& window, Guard guard);

    // Takes over the model's changes; the chart replots only if its series
    // changed.
    void Sync();
    // The model goes away or was destroyed: no more calls into it.
    void Retire();

    DeviceMonitor& Model() const { return window_; }
    ChartView* Chart() const { return chart_; }
    QTableWidget* Grid() const { return grid_; }
    // 0: lblTitle, 1..5: statusLabel1..statusLabel5.
    QLabel* Label(int i) const { return labels_[static_cast<std::size_t>(i)]; }

  protected:
    void closeEvent(QCloseEvent* e) override;
    void moveEvent(QMoveEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

  private:
    void SyncGrid();
    void SyncLabel(QLabel* view, const ui::Label& model);
    void StoreBounds();

    DeviceMonitor& window_;
    Guard guard_;
    ChartView* chart_ = nullptr;
    QTableWidget* grid_ = nullptr;
    std::array<QLabel*, 6> labels_{};
    std::uint64_t gridRevision_ = ~std::uint64_t{0};
    bool retired_ = false;
    bool placing_ = false;
};

} // namespace kestrano::desktop
