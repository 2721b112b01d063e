#pragma once
// A device chart drawn by QCustomPlot from the chart's state: one line graph
// per series, a legend of their titles, an hh:mm time axis and horizontal
// panning. Sync() redraws only when a series or the axis settings changed.

#include "model/Components.h"

#include <cstdint>
#include <qcustomplot.h>
#include <vector>

namespace kestrano::desktop {

class ChartView : public QCustomPlot {
    Q_OBJECT
  public:
    ChartView(const ui::Chart& chart, QWidget* parent);

    // Takes over what changed since the last call; true when it replotted.
    bool Sync();
    int Replots() const { return replots_; }

    // Seconds of the day for a point's time (a fraction of a day).
    static double KeyOf(double dayFraction) { return dayFraction * 86400.0; }

  private:
    struct AxisState {
        bool automatic = true;
        double minimum = 0.0;
        double maximum = 0.0;
        double increment = 0.0;
        bool operator==(const AxisState&) const = default;
    };
    void ApplyLeftAxis();

    const ui::Chart& chart_;
    std::vector<std::uint64_t> revisions_;
    AxisState axis_;
    bool first_ = true;
    int replots_ = 0;
};

} // namespace kestrano::desktop
