#pragma once
// The windows were laid out for a narrow 8-point sans-serif; a condensed
// sans keeps their texts within the designed pixel sizes.

#include <QFont>

namespace kestrano::desktop {

inline QFont DesignFont() {
    QFont f(QStringLiteral("Sans Serif"));
    f.setPointSize(8);
    f.setStretch(QFont::Condensed);
    return f;
}

} // namespace kestrano::desktop
