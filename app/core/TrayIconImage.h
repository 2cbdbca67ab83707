#pragma once

#include <QIcon>

namespace plimzet {

// The tray icon: the app's sparkles in a warm gold that reads on light and dark panels alike,
// drawn from the sparkles symbol at the sizes tray hosts ask for.
QIcon trayIconImage();

} // namespace plimzet
