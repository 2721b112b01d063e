// The device chart as a reader meets it: room above the peak, a tooltip for a
// point, a view the next point leaves alone once the user moved it, colours
// that stay apart, and the chart exported as a picture and as CSV.

#include "Fakes.h"
#include "Stamp.h"
#include "TempDir.h"
#include "desktop/DeviceWindow.h"
#include "monitors/FxMonitor.h"
#include "monitors/MxMonitor.h"
#include "settings/Settings.h"

#include <QApplication>
#include <QFile>
#include <QImage>
#include <QMouseEvent>
#include <QTest>
#include <QToolTip>
#include <cmath>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>

namespace kestrano {
namespace {

namespace fs = std::filesystem;
using desktop::ChartView;
using desktop::DeviceWindow;

// Drives a real DeviceWindow over an MX monitor without a MATE: Record feeds the monitor, Sync
// brings the window up to date, and the tests then ask the chart about its ranges, texts and
// points.
class ChartViewTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directory(dir / "logs");
        rt.appDir = dir.string() + "/";
        rt.energyDivisor = 1000.0;
        rt.settings.mxStartTime = 0;
        rt.settings.mxEndTime = 23;
        rt.settings.mxAuto = true;
        // Records get this day too, because At takes the date from the monitor; it also shows in
        // the suggested file name, chartA-20040319.png.
        clock.Set({2004, 3, 19, 10, 0, 0, 0});
        mx = std::make_unique<monitors::MxMonitor>(rt, clock, 'A');
        // The second argument runs whatever it is handed at once, so nothing waits for a turn of
        // the event loop.
        view = std::make_unique<desktop::DeviceWindow>(*mx,
                                                       [](const std::function<void()>& f) { f(); });
        view->show();
    }
    // The window was made on *mx, so it has to go before the monitor does.
    void TearDown() override {
        view.reset();
        mx.reset();
    }
    // One MX record at second 0: charger amps, PV amps, PV volts, battery tenths.
    void Record(int h, int m, int chrgr, int pv, int pvVolts, int batt) {
        char body[128];
        // The text begins after the address. Its last field, in the checksum's place, is 069
        // whatever the values are. Record(10, 0, 30, 20, 60, 540) gives
        // "00,30,20,060,100,00,00,000,02,540,000,000,069", 540 being 54.0 V.
        std::snprintf(body, sizeof body, "00,%02d,%02d,%03d,100,00,00,000,02,%03d,000,000,069",
                      chrgr, pv, pvVolts, batt);
        mx->TakeRecord(body, fakes::At(*mx, h, m, 0));
        view->Sync();
    }
    // Where a point is drawn, in the chart's pixels. It asks the graph for its own axes, because
    // amps and battery volts have different value axes. The index must be below the number of
    // points.
    QPoint PixelOf(int graph, int index) {
        const QCPGraph* g = view->Chart()->graph(graph);
        const auto it = g->data()->at(index);
        return QPoint(static_cast<int>(std::lround(g->keyAxis()->coordToPixel(it->key))),
                      static_cast<int>(std::lround(g->valueAxis()->coordToPixel(it->value))));
    }

    testing::TempDir tmp;
    const fs::path dir = tmp.path();
    settings::RunTime rt;
    fakes::FakeClock clock;
    std::unique_ptr<monitors::MxMonitor> mx;
    std::unique_ptr<desktop::DeviceWindow> view;
};

TEST_F(ChartViewTest, ThePeakHasRoomAboveItAndATickLabelAtOrAboveIt) {
    // Peaks on and just below a round number, and a flat line.
    for (int peak : {60, 59, 7}) {
        mx->NewDay(fakes::At(*mx, 0, 0, 0));
        Record(10, 0, peak / 2, 1, 40, 540);
        Record(10, 1, peak, 1, 40, 541);
        desktop::ChartView* chart = view->Chart();
        const QCPRange left = chart->yAxis->range();
        // The 40 PV volts count as well: the limit is 61.2 for a peak of 60 and 60.18 for 59, but
        // 40.8 for 7, where the volts are the tallest value.
        EXPECT_GT(left.upper, std::max(peak, 40) * 1.02) << peak;
        const QVector<double> ticks = chart->yAxis->tickVector();
        ASSERT_FALSE(ticks.isEmpty());
        EXPECT_GE(ticks.last(), std::max(peak, 40)) << "a labelled tick above the peak";
        EXPECT_LE(ticks.last(), left.upper);
        // Battery volts on the right spread over their own range.
        const QCPRange right = chart->yAxis2->range();
        // The records hold 540 and 541 tenths. The axis must take in both 54.0 and 54.1 V and
        // still span less than 10 V, or a step of 0.1 V would look flat.
        EXPECT_LE(right.lower, 54.0);
        EXPECT_GT(right.upper, 54.1);
        EXPECT_LT(right.size(), 10.0) << "not squashed onto the amps' scale";
    }
}

TEST_F(ChartViewTest, HoveringNearAPointShowsItsValueAndTime) {
    Record(10, 0, 30, 20, 60, 540);
    Record(10, 5, 40, 25, 70, 552);
    desktop::ChartView* chart = view->Chart();
    const QPoint p = PixelOf(1, 1); // chrgr Volts at 10:05
    QMouseEvent move(QEvent::MouseMove, QPointF(p), QPointF(chart->mapToGlobal(p)), Qt::NoButton,
                     Qt::NoButton, Qt::NoModifier);
    // sendEvent returns after the chart has handled the move, so the text can be checked straight
    // away.
    QApplication::sendEvent(chart, &move);
    EXPECT_EQ(chart->HoverText(), "10:05:00  chrgr Volts: 55.2 V");
    EXPECT_TRUE(QToolTip::isVisible());
    EXPECT_EQ(QToolTip::text(), chart->HoverText());
    // Far from every point nothing shows.
    EXPECT_EQ(chart->PointTextAt(QPoint(2, 2)), "");
}

TEST_F(ChartViewTest, AfterAPanTheNextPointLeavesTheViewUntilADoubleClick) {
    Record(10, 0, 30, 20, 60, 540);
    Record(10, 5, 40, 25, 70, 552);
    desktop::ChartView* chart = view->Chart();
    EXPECT_TRUE(chart->Following());
    EXPECT_FALSE(chart->FollowButton()->isVisible());
    const QPoint from = chart->axisRect()->center();
    QTest::mousePress(chart, Qt::LeftButton, Qt::NoModifier, from);
    QTest::mouseMove(chart, from + QPoint(60, 0));
    QTest::mouseRelease(chart, Qt::LeftButton, Qt::NoModifier, from + QPoint(60, 0));
    ASSERT_FALSE(chart->Following()) << "the drag is the user's";
    EXPECT_TRUE(chart->FollowButton()->isVisible());
    // Both ranges are taken after the drag, so from here on only the next record could change
    // them.
    const QCPRange panned = chart->xAxis->range();
    const QCPRange value = chart->yAxis->range();

    // Later than every point so far, and its 120 PV volts are above the earlier 70: a chart still
    // following would have to move both axes.
    Record(11, 0, 55, 50, 120, 560);
    EXPECT_EQ(chart->xAxis->range(), panned);
    EXPECT_EQ(chart->yAxis->range(), value);
    EXPECT_EQ(chart->graph(0)->data()->size(), 3) << "the point is there, out of view";

    QTest::mouseDClick(chart, Qt::LeftButton, Qt::NoModifier, from);
    EXPECT_TRUE(chart->Following());
    // The time axis counts seconds of the day and ends at the newest point: 39600 for 11:00, then
    // 39900 for 11:05.
    EXPECT_DOUBLE_EQ(chart->xAxis->range().upper, 11 * 3600.0);
    EXPECT_GT(chart->yAxis->range().upper, 120.0);
    Record(11, 5, 56, 50, 121, 560);
    EXPECT_DOUBLE_EQ(chart->xAxis->range().upper, 11 * 3600.0 + 300.0) << "following again";

    // A wheel zoom ends following too; the button brings it back.
    QWheelEvent wheel(QPointF(from), QPointF(chart->mapToGlobal(from)), QPoint(), QPoint(0, 120),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    // The angle of 120 is one notch of a common wheel, as Qt counts in eighths of a degree.
    QApplication::sendEvent(chart, &wheel);
    EXPECT_FALSE(chart->Following());
    chart->FollowButton()->click();
    EXPECT_TRUE(chart->Following());
}

// Relative luminance and contrast as the accessibility guidelines define them.
double Luminance(const QColor& c) {
    const auto lin = [](double v) {
        return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    // The weights add up to 1, so white has luminance 1 and black 0.
    return 0.2126 * lin(c.redF()) + 0.7152 * lin(c.greenF()) + 0.0722 * lin(c.blueF());
}
// Runs from 1 for equal colours to 21 for black on white (1.05 / 0.05), whichever comes first.
// Yellow on white is only about 1.07.
double Contrast(const QColor& a, const QColor& b) {
    const double la = Luminance(a), lb = Luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}
// The colour as seen with protanopia or deuteranopia (Machado et al. 2009,
// severity 1, on linear RGB), back in 0..255 sRGB.
QColor AsSeen(const QColor& c, const double m[3][3]) {
    const auto lin = [](double v) {
        return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    const auto gam = [](double v) {
        // The matrices can lead out of 0..1: under protan pure green gives a red of 1.052583 and
        // pure blue one of -0.204868. QColor takes channels within the range only.
        v = std::clamp(v, 0.0, 1.0);
        return v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055;
    };
    const double in[3] = {lin(c.redF()), lin(c.greenF()), lin(c.blueF())};
    double out[3];
    // Row i of the matrix makes channel i. Each row adds up to about 1, so greys come out as they
    // went in.
    for (int i = 0; i < 3; ++i)
        out[i] = gam(m[i][0] * in[0] + m[i][1] * in[1] + m[i][2] * in[2]);
    return QColor::fromRgbF(static_cast<float>(out[0]), static_cast<float>(out[1]),
                            static_cast<float>(out[2]));
}
// Straight-line distance in 0..255 RGB: 0 for equal colours, about 442 between black and white. It
// is a plain measure of difference, not one weighted for the eye.
double Distance(const QColor& a, const QColor& b) {
    const double dr = a.red() - b.red(), dg = a.green() - b.green(), db = a.blue() - b.blue();
    return std::sqrt(dr * dr + dg * dg + db * db);
}

TEST(ChartColoursTest, SeriesStandOutOnLightAndDarkAndStayApartForColourBlindEyes) {
    // Normal sight goes through AsSeen with the identity, so the three kinds of sight share one
    // path and one limit.
    const double normal[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    const double protan[3][3] = {{0.152286, 1.052583, -0.204868},
                                 {0.114503, 0.786281, 0.099216},
                                 {-0.003882, -0.048116, 1.051998}};
    const double deutan[3][3] = {{0.367322, 0.860646, -0.227968},
                                 {0.280085, 0.672501, 0.047413},
                                 {-0.011820, 0.042940, 0.968881}};
    // Red, blue, magenta, green and yellow as 0xRRGGBB. The pair loops below count to 5 by hand,
    // so a colour added here needs both bounds raised.
    const std::uint32_t model[] = {0xFF0000, 0x0000FF, 0xFF00FF, 0x008000, 0xFFFF00};
    // The yellow of the model on white is what this guards against.
    ASSERT_LT(Contrast(QColor(0xFF, 0xFF, 0x00), Qt::white), 2.0);
    for (const bool dark : {false, true}) {
        // DisplayColour is told which background it draws for, so both the contrast and the
        // distances are checked once for each.
        const QColor background = dark ? QColor(0x2A, 0x2A, 0x2A) : QColor(Qt::white);
        for (std::uint32_t c : model)
            EXPECT_GE(Contrast(desktop::ChartView::DisplayColour(c, dark), background), 2.0)
                << std::hex << c << (dark ? " on dark" : " on light");
        // Starting j after i takes each pair once: 10 pairs, seen in 3 ways.
        for (const auto* vision : {normal, protan, deutan})
            for (std::size_t i = 0; i < 5; ++i)
                for (std::size_t j = i + 1; j < 5; ++j)
                    EXPECT_GT(
                        Distance(AsSeen(desktop::ChartView::DisplayColour(model[i], dark), vision),
                                 AsSeen(desktop::ChartView::DisplayColour(model[j], dark), vision)),
                        40.0)
                        << std::hex << model[i] << " and " << model[j] << (dark ? " dark" : "");
    }
}

TEST_F(ChartViewTest, TheContextMenuExportsThePictureAndThePoints) {
    Record(10, 0, 30, 20, 60, 540);
    Record(10, 5, 40, 25, 70, 552);
    // Written out by hand to put a second record at 10:05. The CSV must list it as a row of its
    // own, not merge it with the first or replace it.
    mx->TakeRecord("00,41,25,070,100,00,00,000,02,553,000,000,069",
                   fakes::At(*mx, 10, 5, 0)); // same time
    view->Sync();
    std::vector<QString> asked;
    QString answer;
    // Stands in for the file dialog. It holds answer by reference, so setting answer before a
    // trigger decides the reply, and an empty one means the user cancelled.
    view->askSaveFile = [&](const QString&, const QString& suggested, const QString&) {
        asked.push_back(suggested);
        return answer;
    };
    // The menu has no parent, so the test owns it. Its actions are found by object name, which
    // keeps the test apart from the labels.
    std::unique_ptr<QMenu> menu(view->MakeContextMenu(nullptr));
    const auto action = [&](const char* name) { return menu->findChild<QAction*>(name); };
    ASSERT_TRUE(action("exportPng") && action("exportCsv") && action("follow"));

    const QString png = QString::fromStdString((dir / "chart.png").string());
    answer = png;
    action("exportPng")->trigger();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0], "chartA-20040319.png");
    const QImage img(png);
    ASSERT_FALSE(img.isNull());
    // The picture is in device pixels: at a ratio of 2 it is twice as wide and twice as high as
    // the widget.
    EXPECT_EQ(img.size(), view->Chart()->size() * view->Chart()->devicePixelRatio());

    const QString csv = QString::fromStdString((dir / "points.csv").string());
    answer = csv;
    action("exportCsv")->trigger();
    QFile f(csv);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // Numbers are written in their shortest form, so 540 tenths becomes 54 and 552 becomes 55.2.
    // The averages are read from the monitor's own series and must be formatted with the same 12
    // digits.
    EXPECT_EQ(QString::fromUtf8(f.readAll()),
              "time,chrgr Amps,chrgr Volts,panel Amps,panel Volts,avg PV Volts\n"
              "10:00:00,30,54,20,60," +
                  QString::number(mx->chart.series[4].Points()[0].y, 'g', 12) +
                  "\n"
                  "10:05:00,40,55.2,25,70," +
                  QString::number(mx->chart.series[4].Points()[1].y, 'g', 12) +
                  "\n"
                  "10:05:00,41,55.3,25,70," +
                  QString::number(mx->chart.series[4].Points()[2].y, 'g', 12) + "\n");

    // Cancelling the dialog writes nothing.
    answer.clear();
    // The earlier export has to go first, or its file would hide whether the cancelled one wrote
    // anything.
    fs::remove(dir / "points.csv");
    action("exportCsv")->trigger();
    EXPECT_FALSE(fs::exists(dir / "points.csv"));
}

TEST(ChartCsvTest, UnnamedEmptySeriesAreLeftOutAndMissingValuesStayEmpty) {
    model::Chart chart;
    // The third series gets neither a title nor a point, and so must not add a column.
    chart.series.resize(3);
    chart.series[0].title = "Line Watts";
    chart.series[1].title = "Inv Watts";
    // Times are fractions of a day, hence the division by 86400.
    chart.series[0].AddXY(3600.5 / 86400.0, 1.5); // rounds to 01:00:01
    chart.series[1].AddXY(7200.0 / 86400.0, -20);
    // The two points have different times, so each gets a row with the other series' cell left
    // empty: "1.5," and ",-20".
    EXPECT_EQ(desktop::ChartView::PointsCsv(chart).toStdString(),
              "time,Line Watts,Inv Watts\n01:00:01,1.5,\n02:00:00,,-20\n");
}

} // namespace
} // namespace kestrano
