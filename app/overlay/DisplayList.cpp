/*
 * Tracks Qt's screens for the overlays. Geometry changes of each existing screen, and of each
 * screen added later, are forwarded as changed(), as are additions and removals. displays() and
 * mainIndex() read QGuiApplication's list afresh on each call.
 */
#include "overlay/DisplayList.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWindow>

namespace plimzet {

DisplayList::DisplayList() {
    for (QScreen *screen : QGuiApplication::screens())
        watch(screen);
    connect(qApp, &QGuiApplication::screenAdded, this, [this](QScreen *screen) {
        watch(screen);
        emit changed();
    });
    connect(qApp, &QGuiApplication::screenRemoved, this, &DisplayList::changed);
}

void DisplayList::watch(QScreen *screen) {
    connect(screen, &QScreen::geometryChanged, this, &DisplayList::changed);
}

QList<DisplayList::Display> DisplayList::displays() const {
    QList<Display> result;
    for (QScreen *screen : QGuiApplication::screens())
        result.append({screen, screen->geometry()});
    return result;
}

int DisplayList::mainIndex() const {
    const QList<QScreen *> screens = QGuiApplication::screens();
    QWindow *focus = QGuiApplication::focusWindow();
    QScreen *main = focus && focus->screen() ? focus->screen() : QGuiApplication::primaryScreen();
    // indexOf yields -1 when the chosen screen is null or not in the list.
    return static_cast<int>(screens.indexOf(main));
}

} // namespace plimzet
