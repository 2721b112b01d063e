/*
 * Checks the window that shows one device monitor: its layout, chart, grid and status labels, and
 * what its close box does. A test builds a monitor on a fake clock and a temporary directory, puts
 * a DeviceWindow over it and, where data matters, feeds it with TakeRecord. Sync then carries
 * changed series, cells and labels to the widgets, so checks on new data come after it. In the
 * other direction, moving or closing the window changes the monitor's form. Exceptions from the
 * window's handlers pass through the guard into the errors list.
 */
#include "desktop/DeviceWindow.h"

#include "Fakes.h"
#include "Stamp.h"
#include "TempDir.h"
#include "monitors/FxMonitor.h"
#include "monitors/MxMonitor.h"
#include "monitors/RadianMonitor.h"
#include "settings/Settings.h"

#include <QSignalSpy>
#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace kestrano {
namespace {

namespace fs = std::filesystem;
using desktop::ChartView;
using desktop::DeviceWindow;

class DeviceWindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The log files go in here, so the directory has to exist before a monitor writes one.
        // AFailingCloseIsReportedAndTheWindowStillHides removes it again to make that writing
        // fail.
        fs::create_directory(dir / "logs");
        rt.appDir = dir.string() + "/";
        rt.energyDivisor = 1000.0;
        rt.settings.fxStartTime = 0;
        rt.settings.fxEndTime = 23;
        rt.settings.mxStartTime = 0;
        rt.settings.mxEndTime = 23;
        clock.Set({2004, 3, 19, 10, 0, 0, 0});
    }
    // Members are destroyed in reverse order, so errors would go before view. Resetting the window
    // here ends it while the list its guard writes to still exists.
    void TearDown() override { view.reset(); }
    // Runs at the event boundary the way the main window would.
    desktop::Guard Guard() {
        // The handler is run at once. An exception ends here and leaves its message in errors, so
        // the window's code after the guarded call still runs.
        return [this](const std::function<void()>& f) {
            try {
                f();
            } catch (const std::exception& e) {
                errors.push_back(e.what());
            }
        };
    }

    testing::TempDir tmp;
    // Initialised from tmp, so tmp has to stay declared above it.
    const fs::path dir = tmp.path();
    settings::RunTime rt;
    fakes::FakeClock clock;
    std::unique_ptr<desktop::DeviceWindow> view;
    std::vector<std::string> errors;
};

// What one kind of device window is expected to show. The address also selects the monitor class
// in the test, and a title of "." marks a series without a name, which the legend leaves out.
struct Layout {
    char address;
    const char* caption;
    int columns;
    int rows;
    const char* titles[5];
    const char* leftUnits;
    const char* rightUnits; // "": no right axis
};

class DeviceLayoutTest : public DeviceWindowTest, public ::testing::WithParamInterface<Layout> {};

// The window at its designed size: the chart, the grid and the five status
// labels each have a place of their own inside it, the grid shows every cell
// whole, and the chart draws the model's series as the model describes them.
TEST_P(DeviceLayoutTest, ChartGridAndLabelsShareTheWindowWithoutOverlapOrClipping) {
    const Layout& c = GetParam();
    std::unique_ptr<monitors::DeviceMonitor> w;
    // The address decides the class: 0 gives an FxMonitor, M a RadianMonitor and any other an
    // MxMonitor. A new Layout for another kind of device needs its own branch here.
    if (c.address == '0')
        w = std::make_unique<monitors::FxMonitor>(rt, clock, c.address);
    else if (c.address == 'M')
        w = std::make_unique<monitors::RadianMonitor>(rt, clock, c.address);
    else
        w = std::make_unique<monitors::MxMonitor>(rt, clock, c.address);
    view = std::make_unique<desktop::DeviceWindow>(*w, Guard());

    EXPECT_EQ(view->windowTitle().toStdString(), c.caption);
    EXPECT_EQ(view->size(), QSize(w->form.bounds.width, w->form.bounds.height));
    // A widget's own position is relative to its parent, which need not be the window. Mapping to
    // the window puts the rectangles into one coordinate system, without which the comparisons
    // below would mean nothing.
    const auto inWindow = [&](QWidget* child) {
        return QRect(child->mapTo(view.get(), QPoint(0, 0)), child->size());
    };
    const QRect window = view->rect();
    const QRect chart = inWindow(view->Chart());
    const QRect grid = inWindow(view->Grid());
    EXPECT_EQ(chart.topLeft(), QPoint(0, 0));
    EXPECT_EQ(chart.height(), window.height()) << "the chart takes the window's height";
    // QRect::right is the last pixel inside, left + width - 1. A chart 100 pixels wide at 0 ends
    // at 99, so a grid starting at 100 touches it and still passes.
    EXPECT_LT(chart.right(), grid.left()) << "the grid stands right of the chart";
    EXPECT_TRUE(window.contains(grid));

    QTableWidget* table = view->Grid();
    ASSERT_EQ(table->columnCount(), c.columns);
    ASSERT_EQ(table->rowCount(), c.rows);
    EXPECT_EQ(table->item(1, 0)->text(), "volts:");
    EXPECT_EQ(table->item(4, 0)->text(), "kWh:");
    // The cells, not the grid's frame, are what nothing may cover.
    const QRect corner = table->visualItemRect(table->item(c.rows - 1, c.columns - 1));
    EXPECT_TRUE(table->viewport()->rect().contains(corner)) << "the last cell is shown whole";
    // The corner is in viewport coordinates, so both ends are mapped to the window. The rectangle
    // runs from the viewport's top left to the last cell's bottom right and leaves out empty space
    // beyond the cells.
    const QRect cells(table->viewport()->mapTo(view.get(), QPoint(0, 0)),
                      table->viewport()->mapTo(view.get(), corner.bottomRight()));

    // Chart, cells and five labels make seven parts. Each has to lie inside the window, and the
    // inner loop starts at i + 1 so that each of the 21 pairs is tested once.
    std::vector<std::pair<std::string, QRect>> parts{{"chart", chart}, {"cells", cells}};
    for (int i = 1; i <= 5; ++i) {
        const QRect label = inWindow(view->Label(i));
        EXPECT_GT(label.left(), chart.right()) << "label " << i;
        EXPECT_GT(label.top(), cells.bottom()) << "label " << i << " below the grid";
        if (i > 1) {
            EXPECT_GT(label.top(), inWindow(view->Label(i - 1)).top()) << "label " << i;
        }
        parts.emplace_back("label " + std::to_string(i), label);
    }
    for (std::size_t i = 0; i < parts.size(); ++i) {
        EXPECT_TRUE(window.contains(parts[i].second)) << parts[i].first;
        for (std::size_t j = i + 1; j < parts.size(); ++j)
            EXPECT_FALSE(parts[i].second.intersects(parts[j].second))
                << parts[i].first << " and " << parts[j].first;
    }

    desktop::ChartView* plot = view->Chart();
    ASSERT_EQ(plot->graphCount(), 5);
    std::vector<QRgb> colours;
    for (int i = 0; i < 5; ++i) {
        const model::Series& model = w->chart.series[static_cast<std::size_t>(i)];
        EXPECT_EQ(plot->graph(i)->name().toStdString(), c.titles[i]) << i;
        EXPECT_EQ(plot->graph(i)->name().toStdString(), model.title) << i;
        EXPECT_EQ(plot->graph(i)->pen().color(),
                  desktop::ChartView::DisplayColour(model.colour, false))
            << i;
        EXPECT_EQ(plot->graph(i)->pen().width(), model.penWidth) << i;
        colours.push_back(plot->graph(i)->pen().color().rgb());
    }
    // Sorting brings equal colours next to each other, so adjacent_find reaching the end means
    // there are no duplicates.
    std::sort(colours.begin(), colours.end());
    EXPECT_EQ(std::adjacent_find(colours.begin(), colours.end()), colours.end())
        << "every series in a colour of its own";
    EXPECT_TRUE(plot->legend->visible());
    // The legend lists the named series only, never the placeholder ".".
    int named = 0;
    for (const char* t : c.titles)
        named += std::string(t) != ".";
    ASSERT_EQ(plot->legend->itemCount(), named);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(plot->legend->hasItemWithPlottable(plot->graph(i)),
                  std::string(c.titles[i]) != ".")
            << i;
    EXPECT_EQ(plot->yAxis->label().toStdString(), c.leftUnits);
    EXPECT_EQ(plot->yAxis2->visible(), *c.rightUnits != 0);
    if (*c.rightUnits) {
        EXPECT_EQ(plot->yAxis2->label().toStdString(), c.rightUnits);
        EXPECT_EQ(plot->graph(1)->valueAxis(), plot->yAxis2) << "battery volts on their own axis";
    }
    EXPECT_GE(plot->yAxis->tickLabelFont().pointSizeF(), 9.0);
    auto ticker = plot->xAxis->ticker().dynamicCast<QCPAxisTickerTime>();
    ASSERT_TRUE(ticker);
    // The keys on this axis are seconds since midnight, so 36000 is written as 10:00.
    EXPECT_EQ(ticker->timeFormat(), "%h:%m");
    EXPECT_TRUE(plot->interactions().testFlag(QCP::iRangeDrag));
    // Dragging moves the time axis alone; the value axes stay where they are.
    EXPECT_EQ(plot->axisRect()->rangeDrag(), Qt::Horizontal);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, DeviceLayoutTest,
    ::testing::Values(Layout{'0',
                             "Kestrano - FX60 Controller - 0",
                             4,
                             5,
                             {"Line Watts", "Chrgr Watts", "Inv Watts", ".", "."},
                             "W",
                             ""},
                      Layout{'A',
                             "Kestrano - MX60 Controller - A",
                             3,
                             6, // the day's Ah below the kWh
                             {"chrgr Amps", "chrgr Volts", "panel Amps", "panel Volts",
                              "avg PV Volts"},
                             "A / V",
                             "battery V"},
                      Layout{'M',
                             "Kestrano - Radian Inverter - M",
                             4,
                             5,
                             {"Line Watts", "Chrgr Watts", "Inv Watts", ".", "."},
                             "W",
                             ""}));

TEST_F(DeviceWindowTest, TheChartReplotsOnlyWhenASeriesChanged) {
    monitors::MxMonitor w(rt, clock, 'A');
    view = std::make_unique<desktop::DeviceWindow>(w, Guard());
    desktop::ChartView* chart = view->Chart();
    // Building the window may already have drawn the chart, so replots are counted from this value
    // and not from zero.
    const int before = chart->Replots();
    EXPECT_FALSE(chart->Sync());
    EXPECT_EQ(chart->Replots(), before);

    // Two records at second 0 put two points on each of the five series:
    // one replot for all of them.
    w.TakeRecord("00,34,30,066,068,00,00,000,02,541,000,000,069", fakes::At(w, 10, 0, 0));
    w.TakeRecord("00,20,18,060,070,00,00,000,02,530,000,000,069", fakes::At(w, 10, 1, 0));
    view->Sync();
    EXPECT_EQ(chart->Replots(), before + 1);
    ASSERT_EQ(chart->graph(0)->data()->size(), 2);
    // 10:00:00 is 36000 seconds after midnight, and the second record, a minute later, is at
    // 36060.
    EXPECT_DOUBLE_EQ(chart->graph(0)->data()->at(0)->key, 10 * 3600.0);
    EXPECT_DOUBLE_EQ(chart->graph(0)->data()->at(1)->key, 10 * 3600.0 + 60.0);
    EXPECT_DOUBLE_EQ(chart->graph(0)->data()->at(0)->value, w.chart.series[0].Points()[0].y);
    // Graph 3 is the panel volts, the fourth field of the record: 060 in the second record gives
    // 60.
    EXPECT_DOUBLE_EQ(chart->graph(3)->data()->at(1)->value, 60.0);

    // A record at second 30 plots nothing: grid changes, the chart does not.
    w.TakeRecord("00,21,18,061,071,00,00,000,02,530,000,000,069", fakes::At(w, 10, 1, 30));
    view->Sync();
    EXPECT_EQ(chart->Replots(), before + 1);
    // The widget takes row, then column, and the model's grid column, then row: item(2, 1) is
    // Cell(1, 2).
    EXPECT_EQ(view->Grid()->item(2, 1)->text().toStdString(), w.valueGrid.Cell(1, 2));
}

TEST_F(DeviceWindowTest, AFixedLeftAxisTakesTheModelsRangeAndStep) {
    monitors::FxMonitor w(rt, clock, '0');
    view = std::make_unique<desktop::DeviceWindow>(w, Guard());
    // The range counts only once automatic is off. From -500 to 2500 in steps of 500 makes six
    // steps, and no record is taken, so the axis is the one thing that changed.
    w.chart.leftAxis.automatic = false;
    w.chart.leftAxis.minimum = -500;
    w.chart.leftAxis.maximum = 2500;
    w.chart.leftAxis.increment = 500;
    EXPECT_TRUE(view->Chart()->Sync()) << "an axis change alone redraws";
    EXPECT_EQ(view->Chart()->yAxis->range(), QCPRange(-500, 2500));
    auto fixed = view->Chart()->yAxis->ticker().dynamicCast<QCPAxisTickerFixed>();
    ASSERT_TRUE(fixed);
    EXPECT_DOUBLE_EQ(fixed->tickStep(), 500);
}

TEST_F(DeviceWindowTest, LabelsFollowTheModel) {
    monitors::FxMonitor w(rt, clock, '0');
    view = std::make_unique<desktop::DeviceWindow>(w, Guard());
    // Until a record sets them the labels show nothing, not their design text.
    EXPECT_EQ(w.statusLabels[0].text, "lbl5");
    for (int i = 1; i <= 5; ++i)
        EXPECT_EQ(view->Label(i)->text(), "") << i;
    w.TakeRecord("05,00,10,120,120,00,03,000,02,548,024,000,036", fakes::At(w, 10, 0, 0));
    view->Sync();
    for (int i = 1; i <= 5; ++i) {
        // The window numbers its labels from 1 and the model from 0. The null at index 0 is a
        // filler that lets i index this array directly and is never read.
        const model::Label* m[] = {nullptr,
                                   &w.statusLabels[0],
                                   &w.statusLabels[1],
                                   &w.statusLabels[2],
                                   &w.statusLabels[3],
                                   &w.statusLabels[4]};
        EXPECT_EQ(view->Label(i)->text().toStdString(), m[i]->text) << i;
    }
    EXPECT_EQ(view->Label(1)->text().left(16), "Operating Mode: ");
    EXPECT_EQ(view->Grid()->item(3, 1)->text().toStdString(), w.valueGrid.Cell(1, 3));
}

TEST_F(DeviceWindowTest, TheCloseBoxClosesTheModelAndHidesTheWindowWhichKeepsUpdating) {
    monitors::MxMonitor w(rt, clock, 'A');
    w.form.name = "chartA";
    w.SetKeepsStats(true);
    w.form.visible = true;
    view = std::make_unique<desktop::DeviceWindow>(w, Guard());
    view->show();
    // Done after show, so the window system's move and resize events reach the window, which
    // writes the new place into the model's form at once.
    view->setGeometry(300, 200, 700, 250);
    EXPECT_EQ(w.form.bounds.left, 300);
    EXPECT_EQ(w.form.bounds.width, 700);
    EXPECT_EQ(w.form.bounds.height, 250);

    view->close();
    EXPECT_FALSE(view->isVisible());
    EXPECT_FALSE(w.form.visible);
    EXPECT_TRUE(fs::exists(dir / "solvik.ini")) << "the close handler saved the day";
    EXPECT_TRUE(errors.empty());

    // The window was hidden, not destroyed, so a record taken after the close still has to arrive
    // in its chart as one point.
    w.TakeRecord("00,34,30,066,068,00,00,000,02,541,000,000,069", fakes::At(w, 10, 0, 0));
    view->Sync();
    EXPECT_EQ(view->Chart()->graph(0)->data()->size(), 1);
}

TEST_F(DeviceWindowTest, AFailingCloseIsReportedAndTheWindowStillHides) {
    monitors::MxMonitor w(rt, clock, 'A');
    w.form.visible = true;
    w.theLog.SetEnabled(true);
    w.TakeRecord("00,34,30,066,068,00,00,000,02,541,000,000,069", fakes::At(w, 10, 0, 0));
    // The line has to be pending before the directory goes: with nothing to write, the close would
    // have no reason to fail.
    w.WriteLogLine("A,00,34,30,066,068,00,00,000,02,541,000,000,069");
    fs::remove_all(dir / "logs"); // the flush cannot create its file
    view = std::make_unique<desktop::DeviceWindow>(w, Guard());
    view->show();
    view->close();
    EXPECT_FALSE(view->isVisible());
    // Exactly one message shows that the failure reached the guard and was not reported a second
    // time.
    ASSERT_EQ(errors.size(), 1u);
}

} // namespace
} // namespace kestrano
