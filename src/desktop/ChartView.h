#pragma once
// A device chart drawn by QCustomPlot from the chart's state: one line graph
// per named series, a legend of their titles above the plot, an hh:mm time
// axis, value axes with units (volts beside amps get an axis of their own on
// the right) and room above the highest point. The user may pan and zoom the
// time axis; from then on new points leave the view alone until a double
// click or the Follow button returns to following them. Hovering near a
// point shows its value and time. Sync() redraws only when a series or the
// axis settings changed.

#include "model/Components.h"

#include <QString>
#include <QToolButton>
#include <cstdint>
#include <qcustomplot.h>
#include <string>
#include <vector>

namespace kestrano::desktop {

class ChartView : public QCustomPlot {
    Q_OBJECT
  public:
    ChartView(const model::Chart& chart, QWidget* parent);

    // Takes over what changed since the last call; true when it replotted.
    bool Sync();
    int Replots() const { return replots_; }

    // Seconds of the day for a point's time (a fraction of a day).
    static double KeyOf(double dayFraction) { return dayFraction * 86400.0; }

    // False once the user panned or zoomed: new points then leave the view.
    bool Following() const { return following_; }
    // Back to following: the view takes in every point again.
    void Follow();
    QToolButton* FollowButton() const { return followButton_; }

    // "hh:mm:ss  title: value unit" of the point nearest `pos` (widget
    // pixels), or empty when none is near enough to mean it.
    QString PointTextAt(const QPoint& pos) const;
    // What the hover shows now.
    const QString& HoverText() const { return hoverText_; }

    // The unit shown for a series of this title ("W", "A", "V"), or empty.
    static QString UnitOf(const std::string& title);
    // The colour a series of `modelColour` is drawn in: the Okabe-Ito
    // colours, which stay apart for the common colour-vision deficiencies,
    // in the shades that read on a light or a dark background.
    static QColor DisplayColour(std::uint32_t modelColour, bool darkBackground);
    bool DarkBackground() const;

    // The chart's points as CSV: a header of "time" and the series titles,
    // then one line per time of day (hh:mm:ss).
    static QString PointsCsv(const model::Chart& chart);

  protected:
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void leaveEvent(QEvent* e) override;
    void changeEvent(QEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

  private:
    struct AxisState {
        bool automatic = true;
        double minimum = 0.0;
        double maximum = 0.0;
        double increment = 0.0;
        bool operator==(const AxisState&) const = default;
    };
    void ApplyTheme();
    void ApplyStyle(std::size_t i);
    void ApplyRanges();
    void ApplyValueAxis(QCPAxis* axis, bool automatic, double minimum, double maximum,
                        double increment);
    void SetFollowing(bool on);

    const model::Chart& chart_;
    std::vector<std::uint64_t> revisions_;
    std::vector<std::string> titles_;
    AxisState axis_;
    bool first_ = true;
    bool following_ = true;
    bool ranging_ = false; // our own range changes, not the user's
    int replots_ = 0;
    QString hoverText_;
    QToolButton* followButton_ = nullptr;
};

} // namespace kestrano::desktop
