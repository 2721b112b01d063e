#pragma once
// The program's icon, painted here so that it needs no image plugin: the
// sun over a solar panel with a charge curve across the sky. The same
// picture as packaging/kestrano.svg.

#include <QIcon>
#include <QPixmap>

namespace kestrano::desktop {

QPixmap AppIconPixmap(int size);
QIcon AppIcon();

} // namespace kestrano::desktop
