#pragma once

#include <QImage>

class QWindow;

namespace plimzet {

// A picture of what an X screen shows under a window's rectangle, read from the root window
// (with every window mapped on it, so taken while the window itself is not mapped). In device
// pixels, Format_RGB32, devicePixelRatio 1. Null off X11, when the root is not a 24-bit TrueColor
// visual stored in 32 bits per pixel, or when the server refuses; callers then go without.
QImage desktopPictureUnder(QWindow &window);

} // namespace plimzet
