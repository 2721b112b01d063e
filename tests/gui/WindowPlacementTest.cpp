// Device windows on today's screens: the chart takes the room a window gets,
// no window opens where it cannot be seen, and a hidden one comes back from
// the Window menu.

#include "GuiFixture.h"

#include <QGuiApplication>
#include <QMenuBar>
#include <QScreen>
#include <gtest/gtest.h>

namespace kestrano::testing {
namespace {

class WindowPlacementTest : public DesktopFixture {
  protected:
    static QRect Screen() { return QGuiApplication::primaryScreen()->availableGeometry(); }
    // The client area and a title bar's height above it lie on the screen.
    static void ExpectSeen(const QWidget& w, const char* what) {
        // geometry() leaves out the window frame. A client area inside the screen could still
        // touch its top edge and push the title bar off, hence the second check.
        const QRect g = w.geometry();
        EXPECT_TRUE(Screen().contains(g)) << what << " at " << g.x() << "," << g.y();
        EXPECT_GT(g.top(), Screen().top()) << what << ": room for its title bar";
    }
};

TEST_F(WindowPlacementTest, TheChartTakesTheRoomTheGridAndLabelsKeepTheirSize) {
    Settings(kSerial);
    Start();
    At(10, 0, 0, kMxRecord);
    desktop::DeviceWindow* view = desktop->DeviceView('A');
    ASSERT_NE(view, nullptr);
    const QSize before = view->size();
    const QSize chartBefore = view->Chart()->size();
    const QSize gridBefore = view->Grid()->size();
    const QSize labelBefore = view->Label(3)->size();
    // mapTo gives the grid's place in the window's own coordinates, whatever widgets lie between
    // the two.
    const int gridFromRight = before.width() - view->Grid()->mapTo(view, QPoint(0, 0)).x();
    view->resize(1000, 500);
    QApplication::processEvents();
    // The chart must take all of the growth in both directions. From a window of 632 x 186, for
    // instance, that is 368 x 314 more.
    EXPECT_EQ(view->Chart()->size(), chartBefore + (QSize(1000, 500) - before));
    EXPECT_EQ(view->Grid()->size(), gridBefore);
    EXPECT_EQ(view->Label(3)->size(), labelBefore);
    // The grid stays at the right-hand side, the same distance from the edge.
    EXPECT_EQ(1000 - view->Grid()->mapTo(view, QPoint(0, 0)).x(), gridFromRight);
    // The resize must also reach the bounds the controller keeps for the device, not just the
    // widget.
    EXPECT_EQ(main->Device('A')->form.bounds.width, 1000);
    EXPECT_EQ(main->Device('A')->form.bounds.height, 500);
}

TEST_F(WindowPlacementTest, WindowsWithoutASavedPlaceOpenOnTheScreenCascaded) {
    Settings(kSerial);
    Start();
    // The MX reports first, so its window opens first and the FX window is the one expected a step
    // down.
    At(10, 0, 0, kMxRecord);
    At(10, 0, 1, kFxRecord);
    ExpectSeen(desktop->Window(), "main window");
    desktop::DeviceWindow* a = desktop->DeviceView('A');
    desktop::DeviceWindow* fx = desktop->DeviceView('0');
    ASSERT_TRUE(a && fx);
    ExpectSeen(*a, "chartA");
    ExpectSeen(*fx, "chart0");
    EXPECT_GT(fx->geometry().top(), a->geometry().top()) << "the second one a step down";
    EXPECT_NE(fx->geometry().topLeft(), a->geometry().topLeft());
}

TEST_F(WindowPlacementTest, ASavedPlaceOffEveryScreenComesBackWithoutRewritingTheFile) {
    const std::string more = "[frmMain]\r\nleft=-4000\r\nwidth=224\r\ntop=9000\r\nheight=181\r\n"
                             "[chartA]\r\nleft=20000\r\ntop=-3000\r\nwidth=632\r\nheight=186\r\n"
                             "[chart0]\r\nleft=30\r\ntop=60\r\nwidth=632\r\nheight=186\r\n";
    Settings(kSerial, more);
    // Kept byte for byte, to show later that moving the windows onto the screen left the file
    // alone.
    const std::string before = ReadBytes(dir / "solvik.ini");
    Start();
    At(10, 0, 0, kMxRecord);
    At(10, 0, 1, kFxRecord);
    ExpectSeen(desktop->Window(), "main window");
    ASSERT_NE(desktop->DeviceView('A'), nullptr);
    ExpectSeen(*desktop->DeviceView('A'), "chartA");
    // Only the place is corrected; the saved size stays.
    EXPECT_EQ(desktop->DeviceView('A')->size(), QSize(632, 186));
    // A place the screen shows stays exactly where the user left it.
    EXPECT_EQ(desktop->DeviceView('0')->geometry(), QRect(30, 60, 632, 186));
    EXPECT_EQ(ReadBytes(dir / "solvik.ini"), before) << "placing wrote nothing";

    // The next save keeps the place the window now has.
    const QRect shown = desktop->DeviceView('A')->geometry();
    // Exit is what saves here, so the geometry is read before it.
    desktop->Window().actExit->trigger();
    const std::string ini = ReadBytes(dir / "solvik.ini");
    // The text sought begins at the section header, so the match can only come from chartA, with
    // left and top as its first two keys.
    EXPECT_NE(ini.find("[chartA]\r\nleft=" + std::to_string(shown.x()) +
                       "\r\ntop=" + std::to_string(shown.y()) + "\r\n"),
              std::string::npos)
        << ini;
}

TEST_F(WindowPlacementTest, TheWindowMenuListsTheDeviceWindowsAndShowsAHiddenOne) {
    Settings(kSerial);
    Start();
    At(10, 0, 0, kMxRecord);
    At(10, 0, 1, kFxRecord);
    QMenu* menu = desktop->Window().windowMenu;
    ASSERT_NE(menu, nullptr);
    // The menu is never opened on screen, so the test emits the signal that comes before it shows
    // and then reads the entries. The FX stands first although the MX reported first: the list
    // does not go by arrival.
    emit menu->aboutToShow();
    std::vector<std::string> items;
    for (QAction* a : menu->actions())
        items.push_back(a->text().toStdString());
    EXPECT_EQ(items, (std::vector<std::string>{"FX60 Controller - 0", "MX60 Controller - A"}));

    desktop::DeviceWindow* view = desktop->DeviceView('A');
    // Closing only hides the window, which is why `view` can still be used below.
    view->close();
    ASSERT_FALSE(view->isVisible());
    // The signal is sent again so that the check marks show the new state.
    emit menu->aboutToShow();
    ASSERT_EQ(menu->actions().size(), 2);
    EXPECT_TRUE(menu->actions()[0]->isChecked());
    EXPECT_FALSE(menu->actions()[1]->isChecked()) << "the hidden one shows unchecked";
    menu->actions()[1]->trigger();
    EXPECT_TRUE(view->isVisible());
    EXPECT_TRUE(main->Device('A')->form.visible);
    // Still the same window, still fed.
    desktop->SyncAll();
    const int points = view->Chart()->graph(0)->data()->size();
    // Device A exists by now, so At sends this record just once and the chart must gain exactly
    // one point.
    At(10, 1, 0, kMxRecord);
    desktop->SyncAll();
    EXPECT_EQ(view->Chart()->graph(0)->data()->size(), points + 1);
}

} // namespace
} // namespace kestrano::testing
