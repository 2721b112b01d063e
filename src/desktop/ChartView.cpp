#include "desktop/ChartView.h"

#include <QColor>
#include <QPen>
#include <QString>
#include <QVector>

namespace kestrano::desktop {

namespace {

QColor Rgb(std::uint32_t c) {
    return QColor((c >> 16) & 0xFF, (c >> 8) & 0xFF, c & 0xFF);
}

} // namespace

ChartView::ChartView(const ui::Chart& chart, QWidget* parent) : QCustomPlot(parent), chart_(chart) {
    setGeometry(chart.bounds.left, chart.bounds.top, chart.bounds.width, chart.bounds.height);
    setBackground(Qt::white);
    axisRect()->setAutoMargins(QCP::msLeft | QCP::msBottom);
    axisRect()->setMargins(QMargins(0, 4, 12, 0)); // room for the last time label
    QFont small = font();
    small.setPointSize(7);
    small.setStretch(QFont::Condensed);

    auto ticker = QSharedPointer<QCPAxisTickerTime>::create();
    ticker->setTimeFormat(QStringLiteral("%h:%m"));
    xAxis->setTicker(ticker);
    xAxis->setTickLabelFont(small);
    yAxis->setTickLabelFont(small);
    xAxis->setRange(0, 86400);

    // The legend beside the plot, as the series list of the original chart.
    legend->setVisible(chart.legend);
    legend->setFont(small);
    legend->setIconSize(12, 6);
    legend->setRowSpacing(-2);
    legend->setMargins(QMargins(3, 2, 3, 2));
    legend->setMaximumSize(96, QWIDGETSIZE_MAX);
    auto* legendRect = new QCPLayoutGrid;
    plotLayout()->addElement(0, 1, legendRect);
    legendRect->addElement(0, 0, legend);
    legendRect->setMargins(QMargins(2, 2, 2, 2));
    plotLayout()->setColumnStretchFactor(1, 0.001);

    for (std::size_t i = 0; i < chart.series.size(); ++i)
        addGraph();

    if (chart.panHorizontal) {
        setInteraction(QCP::iRangeDrag, true);
        axisRect()->setRangeDrag(Qt::Horizontal);
    }
    connect(this, &QCustomPlot::afterReplot, this, [this] { ++replots_; });
    Sync();
}

void ChartView::ApplyLeftAxis() {
    const ui::Axis& a = chart_.leftAxis;
    axis_ = {a.automatic, a.minimum, a.maximum, a.increment};
    if (a.automatic) {
        yAxis->setTicker(QSharedPointer<QCPAxisTicker>::create());
        yAxis->rescale();
        if (yAxis->range().size() <= 0.0)
            yAxis->setRange(yAxis->range().lower - 1.0, yAxis->range().upper + 1.0);
        return;
    }
    auto fixed = QSharedPointer<QCPAxisTickerFixed>::create();
    if (a.increment > 0.0)
        fixed->setTickStep(a.increment);
    fixed->setScaleStrategy(QCPAxisTickerFixed::ssMultiples);
    yAxis->setTicker(fixed);
    yAxis->setRange(a.minimum, a.maximum);
}

bool ChartView::Sync() {
    bool dataChanged = first_;
    revisions_.resize(chart_.series.size(), 0);
    for (std::size_t i = 0; i < chart_.series.size(); ++i) {
        const ui::Series& s = chart_.series[i];
        QCPGraph* g = graph(static_cast<int>(i));
        const QString name = QString::fromStdString(s.title);
        QPen pen(Rgb(s.colour));
        pen.setWidth(s.penWidth);
        if (g->name() != name || g->pen() != pen) {
            g->setName(name);
            g->setPen(pen);
            dataChanged = true;
        }
        if (!first_ && revisions_[i] == s.revision)
            continue;
        revisions_[i] = s.revision;
        QVector<double> keys;
        QVector<double> values;
        keys.reserve(static_cast<qsizetype>(s.Points().size()));
        values.reserve(static_cast<qsizetype>(s.Points().size()));
        for (const ui::ChartPoint& p : s.Points()) {
            keys.push_back(KeyOf(p.x));
            values.push_back(p.y);
        }
        g->setData(keys, values, true); // the series keeps its points in time order
        dataChanged = true;
    }
    const ui::Axis& a = chart_.leftAxis;
    const AxisState now{a.automatic, a.minimum, a.maximum, a.increment};
    if (!dataChanged && now == axis_ && !first_)
        return false;
    first_ = false;
    bool anyPoints = false;
    for (const ui::Series& s : chart_.series)
        anyPoints = anyPoints || !s.Points().empty();
    if (anyPoints)
        xAxis->rescale();
    else
        xAxis->setRange(0, 86400);
    if (xAxis->range().size() <= 0.0)
        xAxis->setRange(xAxis->range().lower - 60.0, xAxis->range().upper + 60.0);
    ApplyLeftAxis();
    replot();
    return true;
}

} // namespace kestrano::desktop
