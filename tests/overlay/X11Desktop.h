#pragma once

#include <QColor>
#include <QRegion>
#include <QWindow>
#include <optional>

// What the tests of overlays on an X desktop ask the X server directly, on Qt's own connection.

// The bounding shape the server holds for a window, or nullopt when the window is not shaped.
std::optional<QRegion> serverBoundingShape(WId window);

// Paints the root window of every X screen in one plain colour (the desktop's background).
void setDesktopBackground(QColor colour);

// The X display of the session without a screen number (":5" for ":5.0").
QByteArray displayWithoutScreen();
