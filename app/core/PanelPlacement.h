#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

namespace plimzet {

// Where the panel opens: next to the tray icon, on the side of the screen away from the edge the
// icon sits at (below an icon in the top half, above one in the bottom half), centred on the icon
// and kept inside the screen's available area with a small margin. With no icon geometry (a tray
// host that reports none) the panel opens at the top right corner of the available area.
QPoint panelPosition(const QRect &iconGeometry, const QSize &panelSize, const QRect &availableArea);

} // namespace plimzet
