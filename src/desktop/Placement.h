#pragma once
// Where a window goes when it first shows: a saved place is kept unless no
// current screen shows it; a window without one goes where it can be seen.
// Rectangles are client areas (the geometry the settings file keeps); the
// title bar above them must stay on the screen too.

#include "settings/Settings.h"

#include <QList>
#include <QRect>
#include <QWidget>
#include <string>

namespace kestrano::desktop {

// True when the settings file holds a left or top for `section`.
bool HasSavedPosition(const settings::RunTime& rt, const std::string& section);

// Height of the title bar the window system puts above a client area: the
// frame's own once a window has one, else the style's estimate.
int TitleBarHeight(const QWidget* w = nullptr);

// `client` if a part of it big enough to grab shows on one of `screens`;
// otherwise moved (and shrunk if need be) onto the screen nearest to it, the
// title bar within the screen.
QRect BroughtOnScreen(const QRect& client, const QList<QRect>& screens, int titleHeight);

// Moved (and shrunk if need be) wholly into `screen`, title bar included.
QRect FittedInto(const QRect& client, const QRect& screen, int titleHeight);

// The available areas of the current screens.
QList<QRect> AvailableScreens();

// The `index`th cascaded place of a `size` window beside `anchor` (a frame
// rectangle): right of it, stepping down and right, always on `screen`.
QRect Cascaded(const QRect& anchor, QSize size, int index, const QRect& screen, int titleHeight);

} // namespace kestrano::desktop
