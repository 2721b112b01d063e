/*
 * Decides where windows go, in plain rectangle arithmetic apart from the few functions that ask
 * the settings file, the style or the screens. Both BroughtOnScreen and Cascaded pick a wanted
 * place and leave the final clamping to FittedInto. QRect's right() and bottom() are the last
 * pixel inside, hence the + 1 wherever an edge is needed.
 */
#include "desktop/Placement.h"

#include "settings/IniFile.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QStyle>
#include <algorithm>
#include <limits>

namespace kestrano::desktop {

namespace {

// How much of a window must show for the user to grab it.
constexpr int kGrabWidth = 48;
constexpr int kGap = 8;

QRect WithTitle(const QRect& client, int titleHeight) {
    return client.adjusted(0, -titleHeight, 0, 0);
}

} // namespace

bool HasSavedPosition(const settings::RunTime& rt, const std::string& section) {
    const settings::IniFile ini(rt.SettingsPath(), rt.settingsCache);
    return ini.ValueExists(section, "left") || ini.ValueExists(section, "top");
}

int TitleBarHeight(const QWidget* w) {
    if (w && w->isVisible()) {
        // This is 0 while the window has no frame, and then the style's estimate is used.
        const int frame = w->geometry().top() - w->frameGeometry().top();
        if (frame > 0)
            return frame;
    }
    return QApplication::style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, w);
}

QList<QRect> AvailableScreens() {
    QList<QRect> out;
    for (QScreen* s : QGuiApplication::screens())
        out.push_back(s->availableGeometry());
    return out;
}

QRect FittedInto(const QRect& client, const QRect& screen, int titleHeight) {
    QRect r = client;
    r.setWidth(std::min(r.width(), screen.width()));
    r.setHeight(std::min(r.height(), std::max(1, screen.height() - titleHeight)));
    const int left = std::clamp(r.left(), screen.left(), screen.right() + 1 - r.width());
    // The inner max keeps clamp's bounds in order when the title bar alone fills the screen. With
    // a 1080 high screen at 0 and a 30 title bar, a 600 high client at top 1000 moves to 480.
    const int top =
        std::clamp(r.top(), screen.top() + titleHeight,
                   std::max(screen.top() + titleHeight, screen.bottom() + 1 - r.height()));
    r.moveTo(left, top);
    return r;
}

QRect BroughtOnScreen(const QRect& client, const QList<QRect>& screens, int titleHeight) {
    if (screens.isEmpty())
        return client;
    const QRect frame = WithTitle(client, titleHeight);
    // The user's own place stands while enough of its title bar shows to
    // grab it.
    const QRect titleBar(client.left(), client.top() - titleHeight, client.width(),
                         std::max(1, titleHeight));
    for (const QRect& s : screens) {
        // Each screen is tested alone, so 30 pixels on each of two screens don't add up to the 48
        // needed.
        const QRect seen = titleBar.intersected(s);
        if (seen.width() >= std::min(kGrabWidth, titleBar.width()) &&
            seen.height() >= std::min(titleHeight, 8))
            return client;
    }
    // Onto the screen whose centre lies nearest.
    const QRect* best = &screens.front();
    long long bestDistance = std::numeric_limits<long long>::max();
    for (const QRect& s : screens) {
        const QPoint d = s.center() - frame.center();
        // Squared in 64 bits: a stray saved position 50000 pixels away gives 2500000000, too much
        // for an int.
        const long long distance =
            static_cast<long long>(d.x()) * d.x() + static_cast<long long>(d.y()) * d.y();
        if (distance < bestDistance) {
            bestDistance = distance;
            best = &s;
        }
    }
    return FittedInto(client, *best, titleHeight);
}

QRect Cascaded(const QRect& anchor, QSize size, int index, const QRect& screen, int titleHeight) {
    const int step = titleHeight + kGap / 2;
    const int top = std::max(anchor.top(), screen.top()) + titleHeight;
    // As many steps as the screen's height holds, then round again.
    const int fits = std::max(1, (screen.bottom() + 1 - size.height() - top) / step + 1);
    // With a 30 title bar the step is 34. A 400 high window starting at 30 on a 1080 screen has
    // 650 / 34 + 1 = 20 places, so index 20 starts again at the first.
    const int i = index % fits;
    const QRect r(anchor.right() + 1 + kGap + i * step, top + i * step, size.width(),
                  size.height());
    return FittedInto(r, screen, titleHeight);
}

} // namespace kestrano::desktop
