/*
 * Paints the program's icon with QPainter on a transparent pixmap, back to front, so each later
 * shape covers the earlier ones. AppIcon paints the picture anew at six sizes.
 */
#include "desktop/AppIcon.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>

namespace kestrano::desktop {

QPixmap AppIconPixmap(int size) {
    QPixmap pm(size, size);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    // All coordinates below are on a 256 by 256 grid; at size 64 the scale is 0.25, so the 240
    // wide sky is drawn 60 pixels wide.
    p.scale(size / 256.0, size / 256.0);

    QLinearGradient sky(0, 8, 0, 248);
    sky.setColorAt(0, QColor(0x2f, 0x7f, 0xd1));
    sky.setColorAt(1, QColor(0x9f, 0xd2, 0xf5));
    p.setPen(Qt::NoPen);
    p.setBrush(sky);
    p.drawRoundedRect(QRectF(8, 8, 240, 240), 40, 40);

    const QColor sun(0xff, 0xd2, 0x1f);
    QPen rays(sun, 10, Qt::SolidLine, Qt::RoundCap);
    p.setPen(rays);
    // Rays around (178, 78), from about 38 to 56 units out; the disc's radius of 28 leaves a gap.
    const QLineF rayLines[] = {{178, 22, 178, 40}, {178, 116, 178, 134}, {122, 78, 140, 78},
                               {216, 78, 234, 78}, {138, 38, 151, 51},   {205, 105, 218, 118},
                               {218, 38, 205, 51}, {151, 105, 138, 118}};
    for (const QLineF& l : rayLines)
        p.drawLine(l);
    p.setPen(Qt::NoPen);
    p.setBrush(sun);
    p.drawEllipse(QPointF(178, 78), 28, 28);

    QPen curve(QColor(0xe8, 0x32, 0x2b), 9, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(curve);
    p.setBrush(Qt::NoBrush);
    const QPointF pts[] = {{24, 120}, {52, 112}, {80, 92}, {108, 60}, {136, 84}, {164, 104}};
    p.drawPolyline(pts, static_cast<int>(std::size(pts)));

    p.setPen(QPen(QColor(0xdf, 0xe7, 0xf2), 6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(QColor(0x1b, 0x2f, 0x5e));
    p.drawPolygon(QPolygonF({{40, 236}, {80, 146}, {232, 146}, {200, 236}}));
    p.setPen(QPen(QColor(0x8f, 0xb3, 0xe8), 4));
    // Runs between the midpoints of the panel's sloping sides: x is 60 and 216 at y 191.
    p.drawLine(QLineF(60, 191, 216, 191));
    p.drawLine(QLineF(130, 146, 110, 236));
    p.drawLine(QLineF(181, 146, 155, 236));
    return pm;
}

QIcon AppIcon() {
    QIcon icon;
    for (int s : {16, 32, 48, 64, 128, 256})
        icon.addPixmap(AppIconPixmap(s));
    return icon;
}

} // namespace kestrano::desktop
