/*
 * Works out the panel's top-left corner from the tray icon's rectangle, the panel's size and the
 * screen's free area, keeping a margin from the edges.
 */
#include "core/PanelPlacement.h"

#include <algorithm>

namespace plimzet {

namespace {

// Between the panel and the screen's edge, and between the panel and the icon.
constexpr int margin = 6;

int clampInto(int value, int low, int high) {
    // If the panel plus its margins is wider or taller than the area, high falls below low and the
    // low edge wins, where std::clamp would be undefined.
    return high < low ? low : std::clamp(value, low, high);
}

} // namespace

QPoint panelPosition(const QRect &iconGeometry, const QSize &panelSize, const QRect &availableArea) {
    const int minX = availableArea.left() + margin;
    // The last x at which the right edge stays a margin inside the area; e.g. left 0, width 1920
    // and a 320-wide panel give 1920 - 6 - 320 = 1594.
    const int maxX = availableArea.left() + availableArea.width() - margin - panelSize.width();
    const int minY = availableArea.top() + margin;
    const int maxY = availableArea.top() + availableArea.height() - margin - panelSize.height();
    if (!iconGeometry.isValid() || iconGeometry.isEmpty())
        return {clampInto(maxX, minX, maxX), minY};

    const int x = iconGeometry.center().x() - panelSize.width() / 2;
    const bool iconInTopHalf = iconGeometry.center().y() < availableArea.center().y();
    const int y =
        iconInTopHalf ? iconGeometry.bottom() + 1 + margin : iconGeometry.top() - margin - panelSize.height();
    return {clampInto(x, minX, maxX), clampInto(y, minY, maxY)};
}

} // namespace plimzet
