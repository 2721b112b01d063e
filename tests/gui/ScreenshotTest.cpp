// Replays a sample day in the data-file mode and renders every window to
// build/<dir>/screenshots/ for a look by eye, on a light and a dark palette;
// checks each picture has the window's size and is not blank. Run again with
// QT_SCALE_FACTOR=2 it makes the pictures of a 2x screen.

#include "GuiFixture.h"
#include "desktop/AppIcon.h"
#include "desktop/ToolDialogs.h"

#include <QImage>
#include <QLayout>
#include <QPixmap>
#include <QSet>
#include <cmath>
#include <cstdio>
#include <gtest/gtest.h>

namespace kestrano::testing {
namespace {

const fs::path kShots = fs::path(KESTRANO_BINARY_DIR) / "screenshots";

// "-1x-light", "-2x-dark": the scale the test runs at and the palette.
std::string gSuffix;

// An unset or empty variable counts as 1 and gives "1x". Other text is used as it stands, so a
// factor of 1.5 would give "1.5x".
std::string Scale() {
    const QByteArray f = qgetenv("QT_SCALE_FACTOR");
    return (f.isEmpty() ? std::string("1") : f.toStdString()) + "x";
}

// Saves the widget's picture and checks it.
void Shoot(QWidget* w, const std::string& bare, QSize expected = {}) {
    const std::string name = bare + gSuffix;
    // A fatal assertion returns from Shoot alone, so the calling test goes on to its next window.
    ASSERT_NE(w, nullptr) << name;
    // A window kept on a screen smaller than itself (a 2x offscreen screen
    // is 400 x 300) is shot at its designed size all the same.
    if (expected.isValid() && w->isWindow() && w->size() != expected) {
        w->resize(expected);
        // Any pending arrangement of the children is done here, because the picture is taken with
        // no turn of the event loop in between.
        if (w->layout())
            w->layout()->activate();
    }
    fs::create_directories(kShots);
    const QImage img = w->grab().toImage();
    ASSERT_FALSE(img.isNull()) << name;
    // The picture is measured in logical units and in pixels. At a ratio of 2, a 224 x 181 window
    // must give 224 x 181 logical units and 448 x 362 pixels.
    EXPECT_EQ(img.deviceIndependentSize().toSize(), w->size()) << name;
    EXPECT_EQ(img.size(), w->size() * w->devicePixelRatio()) << name;
    if (expected.isValid()) {
        EXPECT_EQ(img.deviceIndependentSize().toSize(), expected) << name;
    }
    // Samples every third pixel of every third row, about one in nine, which is enough to tell a
    // drawn window from a plain fill. Nine different colours pass, eight fail.
    QSet<QRgb> colours;
    for (int y = 0; y < img.height(); y += 3)
        for (int x = 0; x < img.width(); x += 3)
            colours.insert(img.pixel(x, y));
    EXPECT_GT(colours.size(), 8) << name << " looks blank";
    EXPECT_TRUE(img.save(QString::fromStdString((kShots / (name + ".png")).string())));
}

// Pads to at least two digits, so minute 365 of the day is stamped 6:05 and not 6:5.
std::string Two(int n) {
    char b[16];
    std::snprintf(b, sizeof b, "%02d", n);
    return b;
}

// Pads to at least three digits: 7 gives "007", while a longer number keeps all its digits.
std::string Three(int n) {
    char b[16];
    std::snprintf(b, sizeof b, "%03d", n);
    return b;
}

// A sunny day from 6:00 to 18:00, one FX and one MX line every 5 minutes.
std::string SampleDay() {
    std::string text = "0000.001 : **** Logging Enabled\r\n";
    // One counter numbers the lines of both devices. The minutes 360 to 1080 in steps of 5 make
    // 145 rounds, so the numbers run from 001 to 290.
    int n = 0;
    for (int t = 6 * 60; t <= 18 * 60; t += 5) {
        // Half a sine wave: 0 at 6:00, 1 at 12:00 and 0 again at 18:00. The max keeps a rounding
        // error at the ends from going below zero. The charger, PV and battery figures follow it:
        // at noon they are 30 A, 28 A at 70 V, and 560 tenths of a volt.
        const double sun = std::max(0.0, std::sin((t - 360) * M_PI / 720.0));
        const std::string stamp = std::to_string(t / 60) + ":" + Two(t % 60);
        // The inverter load does not follow the sun. It swings between 4 and 9, as the cast drops
        // the fraction.
        const int inv = 4 + static_cast<int>(6 * std::fabs(std::sin(t / 50.0)));
        // Buying falls as the sun climbs. At noon 12 - 14 would be -2, so the max holds it at 0.
        const int buy = std::max(0, 12 - static_cast<int>(14 * sun));
        const int chrgr = static_cast<int>(30 * sun);
        const int pv = static_cast<int>(28 * sun);
        const int pvVolts = 40 + static_cast<int>(30 * sun);
        const int batt = 500 + static_cast<int>(60 * sun);
        text += Three(++n) + ".000 : " + stamp + "," +
                fakes::FxRecord({.inverterAmps = inv, .buyAmps = buy}) + "\r\n";
        // The day's energy is t / 10, so it only climbs, from 36 tenths at 6:00 to 108 at 18:00.
        text += Three(++n) + ".000 : " + stamp + "," +
                fakes::MxRecord({.chargerAmps = chrgr,
                                 .pvAmps = pv,
                                 .pvVolts = pvVolts,
                                 .dayKwhTenths = t / 10,
                                 .chargerMode = 2,
                                 .batteryTenths = batt}) +
                "\r\n";
    }
    return text;
}

// setColor without a colour group sets the role for active, inactive and disabled widgets alike.
// Roles not named here keep what a default QPalette gives them.
QPalette DarkPalette() {
    QPalette p;
    p.setColor(QPalette::Window, QColor(0x32, 0x32, 0x32));
    p.setColor(QPalette::WindowText, QColor(0xE6, 0xE6, 0xE6));
    p.setColor(QPalette::Base, QColor(0x2A, 0x2A, 0x2A));
    p.setColor(QPalette::AlternateBase, QColor(0x38, 0x38, 0x38));
    p.setColor(QPalette::Text, QColor(0xE6, 0xE6, 0xE6));
    p.setColor(QPalette::Button, QColor(0x3C, 0x3C, 0x3C));
    p.setColor(QPalette::ButtonText, QColor(0xE6, 0xE6, 0xE6));
    p.setColor(QPalette::Highlight, QColor(0x2A, 0x82, 0xDA));
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::ToolTipBase, QColor(0x3C, 0x3C, 0x3C));
    p.setColor(QPalette::ToolTipText, QColor(0xE6, 0xE6, 0xE6));
    return p;
}

// The bool parameter picks the palette, true for dark. The palette and gSuffix outlive a single
// test, as all GUI tests share one QApplication, so TearDown has to put both back.
class ScreenshotTest : public DesktopFixture, public ::testing::WithParamInterface<bool> {
  protected:
    void SetUp() override {
        DesktopFixture::SetUp();
        // The palette is saved and replaced before the test body calls Start, so the windows are
        // built under the palette they are shot with.
        saved_ = QApplication::palette();
        if (GetParam())
            QApplication::setPalette(DarkPalette());
        gSuffix = "-" + Scale() + (GetParam() ? "-dark" : "-light");
    }
    void TearDown() override {
        // The base class goes first: the desktop and the controller are gone before the palette
        // changes back.
        DesktopFixture::TearDown();
        QApplication::setPalette(saved_);
        gSuffix.clear();
    }
    QPalette saved_;
};

TEST_P(ScreenshotTest, ASampleDayRendersEveryWindow) {
    // File=1 with the other two modes at 0 picks the data-file mode, which the test asserts after
    // Start. The chart hours 0 to 23 take in the whole sample, from 6:00 to 18:00.
    Settings("SingleLine=0\r\nFile=1\r\nStream=0\r\n",
             "[File]\r\nFileName=day.txt\r\nInterval=1\r\n"
             "[Charts]\r\nFxStartTime=0\r\nFxEndTime=23\r\nMxStartTime=0\r\nMxEndTime=23\r\n");
    const std::string day = SampleDay();
    WriteBytes(dir / "day.txt", day);
    // Yesterday's log of the MX for the prior-day viewer.
    std::string log;
    // Widens each hit of ",A," to its whole line: from just after the newline before it, up to and
    // including its own newline. Were there no newline before it, npos + 1 would wrap to 0, the
    // start of the text. The ++p moves off the hit, or find would return the same place for ever.
    for (std::size_t p = 0; (p = day.find(",A,", p)) != std::string::npos; ++p) {
        const std::size_t start = day.rfind('\n', p) + 1;
        log += day.substr(start, day.find('\n', p) + 1 - start);
    }
    // The name carries 18 March 2004, the day before the fixture's clock and the date picked in
    // the calendar below.
    WriteBytes(dir / "logs" / "A20040318.log", log);

    Start();
    ASSERT_TRUE(main->modeFile());
    int records = 0;
    // Steps the replay by hand instead of waiting for its timer, until the controller turns that
    // timer off. The sample has 291 lines, so the cap of 10000 only matters if the replay would
    // never end.
    while (main->TestRecordTimer().Enabled() && records < 10000) {
        main->Guarded([this] { main->NextTestRecord(); });
        ++records;
    }
    EXPECT_TRUE(platform.messageSink.errors.empty())
        << (platform.messageSink.errors.empty() ? "" : platform.messageSink.errors[0]);
    desktop->SyncAll();
    ASSERT_NE(desktop->DeviceView('0'), nullptr);
    ASSERT_NE(desktop->DeviceView('A'), nullptr);
    // The sample holds 145 MX lines, so more than 100 points show that most of the day reached the
    // chart.
    EXPECT_GT(desktop->DeviceView('A')->Chart()->graph(0)->data()->size(), 100);

    Shoot(&desktop->Window(), "main", QSize(224, 181));
    Shoot(desktop->DeviceView('0'), "fx", QSize(632, 186));
    Shoot(desktop->DeviceView('A'), "mx", QSize(632, 186));
    Shoot(desktop->DeviceView('A')->Chart(), "mx-chart", QSize(489, 186));
    // A window made larger: the chart takes the room.
    desktop->DeviceView('A')->resize(1100, 420);
    // Lets pending resize and layout events run, so that the chart has its new size in the
    // picture.
    QApplication::processEvents();
    Shoot(desktop->DeviceView('A'), "mx-large", QSize(1100, 420));
    desktop->DeviceView('A')->resize(632, 186);

    // Opens a dialog by its menu action and shoots it. `typed` is a null pointer that is never
    // read: its type alone tells OnModal which dialog to expect.
    const auto through = [&](QAction* action, const std::string& name, auto* typed,
                             std::function<void(decltype(typed))> more = nullptr) {
        using T = std::remove_pointer_t<decltype(typed)>;
        ASSERT_TRUE(action->isEnabled()) << name;
        bool seen = false;
        // Has to be armed before the trigger, which returns only when the modal dialog closes;
        // OnModal's timer does its work inside that wait. The references to locals such as `seen`
        // rely on this too.
        OnModal<T>([&](T* d) {
            seen = true;
            Shoot(d, name);
            if (more)
                more(d);
        });
        action->trigger();
        EXPECT_TRUE(seen) << name;
    };
    desktop::MainWindow& w = desktop->Window();
    through(w.actOptions, "options", static_cast<desktop::OptionsDialog*>(nullptr),
            [&](desktop::OptionsDialog* d) {
                // Starts at 1, because `through` has already shot the dialog as it opened.
                for (int i = 1; i < d->Tabs()->count(); ++i) {
                    d->Tabs()->setCurrentIndex(i);
                    Shoot(d, "options-" + d->Tabs()->tabText(i).toStdString());
                }
            });
    through(w.actAbout, "about", static_cast<desktop::AboutDialog*>(nullptr));
    through(w.actPrior, "prior-day", static_cast<desktop::PriorDayDialog*>(nullptr),
            [&](desktop::PriorDayDialog* d) {
                d->Devices()->setCurrentIndex(1);
                // Setting the index in code does not emit activated, which Qt keeps for a choice
                // by the user, so the test emits it. The date after it does the same for the
                // calendar, and the viewer is looked for only then.
                emit d->Devices()->activated(1);
                emit d->Calendar()->activated(QDate(2004, 3, 18));
                ASSERT_NE(d->Viewer(), nullptr);
                Shoot(d->Viewer(), "prior-day-viewer", QSize(632, 186));
            });
    through(w.actAvgDay, "average-day", static_cast<desktop::AvgDayDialog*>(nullptr));
    through(w.actLast30, "last-30", static_cast<desktop::Last30Dialog*>(nullptr));
    through(w.actCopyData, "copy-data", static_cast<desktop::CopyDataDialog*>(nullptr));
    through(w.actRecover, "recover", static_cast<desktop::RecoverDialog*>(nullptr));
}

// The name generator makes the cases end in Light and Dark instead of 0 and 1.
INSTANTIATE_TEST_SUITE_P(Themes, ScreenshotTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) {
                             return i.param ? "Dark" : "Light";
                         });

TEST(AppIconTest, PaintsAtEverySize) {
    for (int size : {16, 48, 256}) {
        const QImage img = desktop::AppIconPixmap(size).toImage();
        // QImage::size counts real pixels, so the icon must have exactly the size asked for on a
        // 2x screen too.
        EXPECT_EQ(img.size(), QSize(size, size));
        EXPECT_EQ(qAlpha(img.pixel(0, 0)), 0) << "the rounded corner is transparent";
        EXPECT_GT(qAlpha(img.pixel(size / 2, size / 2)), 0);
    }
    // This test can run by itself, before any Shoot has made the folder.
    fs::create_directories(kShots);
    EXPECT_TRUE(desktop::AppIconPixmap(256).save(
        QString::fromStdString((kShots / "kestrano-icon.png").string())));
}

} // namespace
} // namespace kestrano::testing
