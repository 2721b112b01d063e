/*
 * Draws a model chart and keeps the drawing in step with it. Sync() compares each series' title,
 * style and revision with what it saw last, reloads the graphs that differ, sets the ranges while
 * the view is following, and replots. A change of the time range that did not come from
 * ApplyRanges() ends following, and Follow() resumes it. Series titles decide the unit and the
 * value axis through one table. The code relies on graph i standing for series i, so the chart
 * must outlive the view and keep its number of series.
 */
#include "desktop/ChartView.h"

#include <QApplication>
#include <QColor>
#include <QMouseEvent>
#include <QPen>
#include <QToolTip>
#include <QVector>
#include <algorithm>
#include <cmath>
#include <map>

namespace kestrano::desktop {

namespace {

// What the monitors' series measure; battery volts (the charger's output)
// get the right axis, since beside amps and panel volts they draw flat.
struct Role {
    const char* title;
    const char* unit;
    bool rightAxis;
};
// Titles are matched exactly, case included. One that is not listed has no unit and goes on the
// left axis.
constexpr Role kRoles[] = {
    {"Line Watts", "W", false},  {"Chrgr Watts", "W", false},  {"Inv Watts", "W", false},
    {"chrgr Amps", "A", false},  {"panel Amps", "A", false},   {"chrgr Volts", "V", true},
    {"panel Volts", "V", false}, {"avg PV Volts", "V", false},
};

const Role* RoleOf(const std::string& title) {
    for (const Role& r : kRoles)
        if (title == r.title)
            return &r;
    return nullptr;
}

bool OnRightAxis(const std::string& title) {
    const Role* r = RoleOf(title);
    return r && r->rightAxis;
}

bool Named(const model::Series& s) {
    return s.title != model::kUnnamedSeries;
}

// The platform's font, never below a size that reads at a glance.
QFont ChartFont() {
    QFont f = QApplication::font();
    // pointSizeF() is -1 for a font sized in pixels; such a font is left as it is.
    if (f.pointSizeF() > 0 && f.pointSizeF() < 9.0)
        f.setPointSizeF(9.0);
    return f;
}

QString TimeText(double seconds) {
    // Rounding to whole seconds comes first so that it carries over: 3599.6 becomes 3600 and reads
    // 01:00:00, not 00:59:60.
    const long long s = std::llround(seconds);
    return QStringLiteral("%1:%2:%3")
        .arg(s / 3600, 2, 10, QLatin1Char('0'))
        .arg(s / 60 % 60, 2, 10, QLatin1Char('0'))
        .arg(s % 60, 2, 10, QLatin1Char('0'));
}

QString ValueText(double v) {
    // Twelve significant digits hide binary rounding noise, and 'g' drops trailing zeros, so 54.20
    // reads 54.2.
    return QString::number(v, 'g', 12);
}

// A range from `lo` to `hi` on whole steps of 1, 2, 2.5 or 5 times a power of
// ten, about five of them, with the top tick above the highest value.
QCPRange NiceRange(double lo, double hi, double& step) {
    // Equal bounds are widened by one each way; otherwise raw would be 0 and its logarithm
    // infinite.
    if (!(hi > lo)) {
        lo -= 1.0;
        hi += 1.0;
    }
    // For 0 to 47, raw is 9.4 and magnitude 1. None of 1, 2, 2.5 and 5 reaches 9.4, so the step
    // stays at 10 and the range is 0 to 50. For 0 to 49 the gap of 1 is under 4% of 50, so the top
    // moves to 60.
    const double raw = (hi - lo) / 5.0;
    const double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
    step = 10.0 * magnitude;
    for (double m : {1.0, 2.0, 2.5, 5.0})
        if (m * magnitude >= raw) {
            step = m * magnitude;
            break;
        }
    const double lower = std::floor(lo / step) * step;
    // Floor plus one step, not a ceiling: a peak of exactly 50 with step 10 gets a top of 60.
    double upper = std::floor(hi / step) * step + step;
    if (upper - hi < 0.04 * (upper - lower))
        upper += step; // the peak would touch the frame
    return {lower, upper};
}

// Flags our own range changes so that only the user's end following.
class Ranging {
  public:
    // Restores the earlier value instead of false, so an inner guard cannot clear the flag while
    // an outer one still holds it.
    explicit Ranging(bool& flag) : flag_(flag), was_(flag) { flag_ = true; }
    ~Ranging() { flag_ = was_; }
    Ranging(const Ranging&) = delete;
    Ranging& operator=(const Ranging&) = delete;

  private:
    bool& flag_;
    bool was_;
};

} // namespace

QString ChartView::UnitOf(const std::string& title) {
    const Role* r = RoleOf(title);
    return r ? QString::fromLatin1(r->unit) : QString();
}

QColor ChartView::DisplayColour(std::uint32_t modelColour, bool darkBackground) {
    // Model colours are 0xRRGGBB. Five of them are swapped for easier ones, and the default passes
    // the others through byte by byte: 0x123456 gives red 0x12, green 0x34, blue 0x56.
    switch (modelColour) {
    case 0xFF0000:
        return QColor(0xD5, 0x5E, 0x00); // vermillion
    case 0x0000FF:
        return darkBackground ? QColor(0x56, 0xB4, 0xE9) : QColor(0x00, 0x72, 0xB2);
    case 0xFF00FF:
        return QColor(0xCC, 0x79, 0xA7); // reddish purple
    case 0x008000:
        return QColor(0x00, 0x9E, 0x73); // bluish green
    case 0xFFFF00:
        return darkBackground ? QColor(0xF0, 0xE4, 0x42) : QColor(0xE6, 0x9F, 0x00);
    default:
        break;
    }
    return QColor((modelColour >> 16) & 0xFF, (modelColour >> 8) & 0xFF, modelColour & 0xFF);
}

bool ChartView::DarkBackground() const {
    return palette().color(QPalette::Base).lightnessF() < 0.5;
}

ChartView::ChartView(const model::Chart& chart, QWidget* parent)
    : QCustomPlot(parent), chart_(chart) {
    setMinimumSize(160, 100);
    // Without tracking, Qt sends move events only while a button is held, and the hover text would
    // not appear.
    setMouseTracking(true);
    axisRect()->setAutoMargins(QCP::msAll);

    auto ticker = QSharedPointer<QCPAxisTickerTime>::create();
    ticker->setTimeFormat(QStringLiteral("%h:%m"));
    xAxis->setTicker(ticker);
    // Keys are seconds of the day, the unit the time ticker expects, so 86400 is the full day.
    xAxis->setRange(0, 86400);
    yAxis2->setTickLabels(true);

    // The legend in a row above the plot: the series list of the original
    // chart, without taking the plot's width.
    legend->setVisible(chart.legend);
    legend->setIconSize(14, 8);
    legend->setMargins(QMargins(2, 0, 2, 0));
    legend->setFillOrder(QCPLayoutGrid::foColumnsFirst);
    // With columns filled first, the sixth name starts a second row.
    legend->setWrap(5);
    legend->setBorderPen(Qt::NoPen);
    legend->setBrush(Qt::NoBrush);
    // The new row pushes the plot down to row 1. Adding the legend to row 0 takes it out of the
    // plot's inset, and the tiny stretch factor keeps the row near its minimum height.
    plotLayout()->insertRow(0);
    plotLayout()->addElement(0, 0, legend);
    plotLayout()->setRowStretchFactor(0, 0.001);
    plotLayout()->setRowSpacing(0);

    // Unnamed series get a graph too, which keeps graph and series indices equal; Sync() leaves
    // them out of the legend.
    for (std::size_t i = 0; i < chart.series.size(); ++i)
        addGraph();

    if (chart.panHorizontal) {
        setInteraction(QCP::iRangeDrag, true);
        setInteraction(QCP::iRangeZoom, true);
        axisRect()->setRangeDrag(Qt::Horizontal);
        axisRect()->setRangeZoom(Qt::Horizontal);
        axisRect()->setRangeDragAxes(xAxis, nullptr);
        axisRect()->setRangeZoomAxes(xAxis, nullptr);
    }
    // The signal fires for ranges set by code as well, so ranging_ tells those from the user's
    // panning and zooming. Connecting after the first setRange() keeps that one from counting.
    connect(xAxis, qOverload<const QCPRange&>(&QCPAxis::rangeChanged), this, [this] {
        if (!ranging_)
            SetFollowing(false);
    });

    followButton_ = new QToolButton(this);
    followButton_->setText(QStringLiteral("Follow"));
    followButton_->setToolTip(QStringLiteral("Follow new points again (or double-click)"));
    followButton_->setAutoRaise(true);
    followButton_->hide();
    connect(followButton_, &QToolButton::clicked, this, [this] { Follow(); });

    connect(this, &QCustomPlot::afterReplot, this, [this] { ++replots_; });
    // The theme goes first. titles_ is still empty here, so no series is styled until Sync() has
    // given the graphs their titles and axes.
    ApplyTheme();
    Sync();
}

void ChartView::ApplyTheme() {
    const QPalette pal = palette();
    const QColor text = pal.color(QPalette::Text);
    QColor grid = text;
    grid.setAlphaF(0.18f);
    setBackground(pal.brush(QPalette::Base));
    const QFont f = ChartFont();
    for (QCPAxis* a : {xAxis, yAxis, yAxis2}) {
        a->setBasePen(QPen(text));
        a->setTickPen(QPen(text));
        a->setSubTickPen(QPen(text));
        a->setTickLabelColor(text);
        a->setLabelColor(text);
        a->setTickLabelFont(f);
        a->setLabelFont(f);
        a->grid()->setPen(QPen(grid, 0, Qt::DotLine));
    }
    legend->setFont(f);
    legend->setTextColor(text);
    // Covers just the series Sync() has already taken over; in the constructor that is none.
    for (std::size_t i = 0; i < std::min(chart_.series.size(), titles_.size()); ++i)
        ApplyStyle(i);
}

void ChartView::ApplyStyle(std::size_t i) {
    const model::Series& s = chart_.series[i];
    QCPGraph* g = graph(static_cast<int>(i));
    QPen pen(DisplayColour(s.colour, DarkBackground()));
    pen.setWidth(s.penWidth);
    g->setPen(pen);
    // The right axis takes its series' colour to show whose scale it is. This has to follow the
    // plain text colour that ApplyTheme() sets; with several such series the last one styled wins.
    if (OnRightAxis(s.title))
        yAxis2->setTickLabelColor(pen.color());
}

void ChartView::SetFollowing(bool on) {
    if (following_ == on)
        return;
    following_ = on;
    followButton_->setVisible(!on);
}

void ChartView::Follow() {
    // ApplyRanges() does not look at following_ itself, so the button is hidden first and the view
    // then moves to the current points.
    SetFollowing(true);
    ApplyRanges();
    replot();
}

bool ChartView::Sync() {
    // dataChanged gathers every reason to redraw. It starts true on the first call, so even a
    // chart without series is drawn once.
    bool dataChanged = first_;
    revisions_.resize(chart_.series.size(), 0);
    titles_.resize(chart_.series.size());
    bool titlesChanged = false;
    for (std::size_t i = 0; i < chart_.series.size(); ++i) {
        const model::Series& s = chart_.series[i];
        QCPGraph* g = graph(static_cast<int>(i));
        const QString name = QString::fromStdString(s.title);
        // first_ sends every series through here once, whatever its title, so that each gets its
        // axis and legend state.
        if (first_ || titles_[i] != s.title) {
            titles_[i] = s.title;
            titlesChanged = true;
            g->setName(name);
            g->setValueAxis(OnRightAxis(s.title) ? yAxis2 : yAxis);
            // Series no monitor named have no place in the legend.
            if (Named(s))
                g->addToLegend();
            else
                g->removeFromLegend();
        }
        const QColor colour = DisplayColour(s.colour, DarkBackground());
        // A changed title also enters here, which sets dataChanged: a rename without new points
        // still causes a replot.
        if (titlesChanged || g->pen().color() != colour || g->pen().width() != s.penWidth) {
            ApplyStyle(i);
            dataChanged = true;
        }
        // The revision number stands for the points. If it is unchanged the copy below is skipped;
        // if not, the whole series is loaded afresh.
        if (!first_ && revisions_[i] == s.revision)
            continue;
        revisions_[i] = s.revision;
        QVector<double> keys;
        QVector<double> values;
        keys.reserve(static_cast<qsizetype>(s.Points().size()));
        values.reserve(static_cast<qsizetype>(s.Points().size()));
        for (const model::ChartPoint& p : s.Points()) {
            keys.push_back(KeyOf(p.x));
            values.push_back(p.y);
        }
        g->setData(keys, values, true); // the series keeps its points in time order
        dataChanged = true;
    }
    if (titlesChanged) {
        // The axes' units: those of the series they carry, in series order.
        QStringList left;
        QStringList right;
        for (const model::Series& s : chart_.series) {
            const QString unit = UnitOf(s.title);
            QStringList& list = OnRightAxis(s.title) ? right : left;
            if (!unit.isEmpty() && !list.contains(unit))
                list.push_back(unit);
        }
        // With Line Watts, chrgr Amps and chrgr Volts the left label reads "W / A" and the right
        // one "battery V". The contains() test keeps a unit from being listed twice.
        yAxis->setLabel(left.join(QStringLiteral(" / ")));
        // A lone rotated "V" reads as an arrow; the right axis says whose it is.
        yAxis2->setLabel(right.isEmpty()
                             ? QString()
                             : QStringLiteral("battery ") + right.join(QStringLiteral(" / ")));
        yAxis2->setVisible(!right.isEmpty());
    }
    const model::Axis& a = chart_.leftAxis;
    const AxisState now{a.automatic, a.minimum, a.maximum, a.increment};
    // Most of the cost lies in replotting, so a call that finds nothing new returns before it.
    if (!dataChanged && now == axis_ && !first_)
        return false;
    first_ = false;
    axis_ = now;
    // Ranges come after the data because they are computed from the graphs. Once the user has
    // panned, the value axes stay put too, even if the model's axis settings changed; Follow()
    // applies them later.
    if (following_)
        ApplyRanges();
    replot();
    return true;
}

void ChartView::ApplyRanges() {
    // Must live until the end of the method: each time range set below fires rangeChanged, which
    // would otherwise switch following off.
    const Ranging guard(ranging_);
    bool anyPoints = false;
    for (const model::Series& s : chart_.series)
        anyPoints = anyPoints || !s.Points().empty();
    if (anyPoints)
        xAxis->rescale();
    else
        xAxis->setRange(0, 86400);
    if (xAxis->range().size() <= 0.0)
        xAxis->setRange(xAxis->range().lower - 60.0, xAxis->range().upper + 60.0);
    const model::Axis& a = chart_.leftAxis;
    ApplyValueAxis(yAxis, a.automatic, a.minimum, a.maximum, a.increment);
    // The model's settings read here are for the left axis, so the right one is always fitted to
    // its data.
    if (yAxis2->visible())
        ApplyValueAxis(yAxis2, true, 0.0, 0.0, 0.0);
}

void ChartView::ApplyValueAxis(QCPAxis* axis, bool automatic, double minimum, double maximum,
                               double increment) {
    auto fixed = QSharedPointer<QCPAxisTickerFixed>::create();
    if (!automatic) {
        // An increment of zero or less leaves the ticker's own step. ssMultiples lets ticks spread
        // to whole multiples when they would crowd: an increment of 10 may show every 20.
        if (increment > 0.0)
            fixed->setTickStep(increment);
        fixed->setScaleStrategy(QCPAxisTickerFixed::ssMultiples);
        axis->setTicker(fixed);
        axis->setRange(minimum, maximum);
        return;
    }
    bool found = false;
    QCPRange span;
    for (int i = 0; i < graphCount(); ++i) {
        QCPGraph* g = graph(i);
        // Reads the axis each graph is attached to, so Sync() has to assign value axes before
        // ranges are applied.
        if (g->valueAxis() != axis || g->data()->isEmpty())
            continue;
        bool ok = false;
        const QCPRange r = g->getValueRange(ok);
        if (!ok)
            continue;
        span = found ? QCPRange(std::min(span.lower, r.lower), std::max(span.upper, r.upper)) : r;
        found = true;
    }
    // With no data the span 0 to 10 gets step 2 and ends up as 0 to 12, since NiceRange() leaves
    // room above the top value.
    if (!found)
        span = QCPRange(0.0, 10.0);
    double step = 1.0;
    const QCPRange range = NiceRange(span.lower, span.upper, step);
    fixed->setTickStep(step);
    // The step is already chosen, so the ticker must not alter it.
    fixed->setScaleStrategy(QCPAxisTickerFixed::ssNone);
    axis->setTicker(fixed);
    axis->setRange(range);
}

QString ChartView::PointTextAt(const QPoint& pos) const {
    constexpr double kNear = 12.0; // pixels
    const QCPGraph* best = nullptr;
    double bestKey = 0.0;
    double bestValue = 0.0;
    // Distances are compared squared, which saves the root. The test is strict: a point exactly 12
    // pixels away does not count, and of two equally near the first found wins.
    double bestDistance = kNear * kNear;
    // Turning the pixel window into keys first limits the search to the few points around the
    // pointer instead of the whole day.
    const double keyLo = xAxis->pixelToCoord(pos.x() - kNear);
    const double keyHi = xAxis->pixelToCoord(pos.x() + kNear);
    for (int i = 0; i < graphCount(); ++i) {
        const QCPGraph* g = graph(i);
        if (!g->visible() || g->data()->isEmpty())
            continue;
        for (auto it = g->data()->findBegin(keyLo, false); it != g->data()->findEnd(keyHi, false);
             ++it) {
            const double dx = g->keyAxis()->coordToPixel(it->key) - pos.x();
            const double dy = g->valueAxis()->coordToPixel(it->value) - pos.y();
            if (dx * dx + dy * dy < bestDistance) {
                bestDistance = dx * dx + dy * dy;
                best = g;
                bestKey = it->key;
                bestValue = it->value;
            }
        }
    }
    if (!best)
        return {};
    QString text = TimeText(bestKey) + QStringLiteral("  ") + best->name() + QStringLiteral(": ") +
                   ValueText(bestValue);
    const QString unit = UnitOf(best->name().toStdString());
    if (!unit.isEmpty())
        text += QLatin1Char(' ') + unit;
    return text;
}

void ChartView::mouseMoveEvent(QMouseEvent* e) {
    QCustomPlot::mouseMoveEvent(e);
    // While a button is held the user is dragging the plot, so the hover text is left alone.
    if (e->buttons() != Qt::NoButton)
        return;
    const QString text = PointTextAt(e->position().toPoint());
    // The tooltip is touched only when the text changes, so it stays where it appeared while the
    // same point remains nearest.
    if (text == hoverText_)
        return;
    hoverText_ = text;
    if (text.isEmpty())
        QToolTip::hideText();
    else
        QToolTip::showText(e->globalPosition().toPoint(), text, this);
}

void ChartView::mouseDoubleClickEvent(QMouseEvent* e) {
    QCustomPlot::mouseDoubleClickEvent(e);
    Follow();
}

void ChartView::leaveEvent(QEvent* e) {
    QCustomPlot::leaveEvent(e);
    // Forgetting the text lets the same point show its tooltip again when the pointer returns.
    hoverText_.clear();
    QToolTip::hideText();
}

void ChartView::changeEvent(QEvent* e) {
    QCustomPlot::changeEvent(e);
    // Series colours depend on the background's lightness, so a new palette restyles the graphs
    // too. The setters do not redraw by themselves, hence the replot.
    if (e->type() == QEvent::PaletteChange || e->type() == QEvent::ApplicationFontChange) {
        ApplyTheme();
        replot();
    }
}

void ChartView::resizeEvent(QResizeEvent* e) {
    QCustomPlot::resizeEvent(e);
    // The button floats over the plot outside its layout and must be put back in the top right
    // corner after each resize.
    followButton_->adjustSize();
    followButton_->move(width() - followButton_->width() - 2, 2);
}

QString ChartView::PointsCsv(const model::Chart& chart) {
    std::vector<const model::Series*> columns;
    for (const model::Series& s : chart.series)
        if (Named(s) || !s.Points().empty())
            columns.push_back(&s);
    // Per second of the day, each column's values at that time in order:
    // a series with two points at one time gives that time two lines.
    std::map<long long, std::vector<std::vector<double>>> rows;
    for (std::size_t c = 0; c < columns.size(); ++c)
        for (const model::ChartPoint& p : columns[c]->Points()) {
            // Points that round to the same second share a row, and the map keeps rows in time
            // order: a time of 0.5 lands in row 43200.
            auto& row = rows[std::llround(KeyOf(p.x))];
            // Every row gets a list for each column, even an empty one, so all lines have the same
            // number of commas.
            row.resize(columns.size());
            row[c].push_back(p.y);
        }
    const auto field = [](const QString& s) {
        // Titles with a comma or quote are wrapped in quotes and inner quotes doubled: a,"b"
        // becomes "a,""b""".
        if (!s.contains(QLatin1Char(',')) && !s.contains(QLatin1Char('"')))
            return s;
        QString q = s;
        q.replace(QLatin1Char('"'), QStringLiteral("\"\""));
        return QLatin1Char('"') + q + QLatin1Char('"');
    };
    QString out = QStringLiteral("time");
    for (const model::Series* s : columns)
        out += QLatin1Char(',') + field(QString::fromStdString(s->title));
    out += QLatin1Char('\n');
    for (const auto& [second, values] : rows) {
        // The fullest column sets the number of lines. If one column has two values at a time and
        // another has one, the second line leaves the latter's field empty.
        std::size_t lines = 0;
        for (const auto& v : values)
            lines = std::max(lines, v.size());
        for (std::size_t l = 0; l < lines; ++l) {
            out += TimeText(static_cast<double>(second));
            for (const auto& v : values) {
                out += QLatin1Char(',');
                if (l < v.size())
                    out += ValueText(v[l]);
            }
            out += QLatin1Char('\n');
        }
    }
    return out;
}

} // namespace kestrano::desktop
