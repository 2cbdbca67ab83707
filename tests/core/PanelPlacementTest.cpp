/*
 * Checks panelPosition against hand-worked positions: the panel is centred under or over the icon,
 * kept 6 points inside the screen. For example, the middle icon's QRect::center() x is 911, 911 −
 * 160 = 751, and its y is 24 + 6 = 30. A bottom icon puts the panel above it, at 1056 − 6 − 400 =
 * 650.
 */
#include "core/PanelPlacement.h"

#include <QList>
#include <gtest/gtest.h>

using namespace plimzet;

namespace {

TEST(PanelPlacement, OpensBesideTheIconAndStaysOnTheScreen) {
    const QRect screen(0, 24, 1920, 1056); // a 24-point bar at the top
    const QSize panel(320, 400);
    struct Case {
        const char *where;
        QRect icon;
        QPoint expected;
    };
    const QList<Case> cases{
        {"icon in the top bar, middle", QRect(900, 0, 24, 24), QPoint(751, 30)},
        {"icon in the top right corner", QRect(1896, 0, 24, 24), QPoint(1594, 30)},
        {"icon in the top left corner", QRect(0, 0, 24, 24), QPoint(6, 30)},
        {"icon in a bottom bar", QRect(1800, 1056, 24, 24), QPoint(1594, 650)},
        {"no geometry: top right", QRect(), QPoint(1594, 30)},
        {"empty geometry: top right", QRect(10, 10, 0, 0), QPoint(1594, 30)},
    };
    // No geometry or an empty one falls back to the top right: 1920 − 6 − 320 = 1594.
    for (const Case &c : cases)
        EXPECT_EQ(panelPosition(c.icon, panel, screen), c.expected) << c.where;
}

TEST(PanelPlacement, APanelTallerThanTheScreenStartsAtItsTop) {
    const QRect screen(1920, 0, 1280, 600); // a second screen to the right
    // x is 2509 − 160 = 2349. The 900-point panel cannot fit in 600, so y is the screen's top plus
    // the 6-point margin.
    EXPECT_EQ(panelPosition(QRect(2500, 580, 20, 20), QSize(320, 900), screen), QPoint(2349, 6));
}

} // namespace
