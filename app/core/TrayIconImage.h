#pragma once

#include <QIcon>

namespace plimzet {

// The tray icon: the app's sparkles in a warm gold that reads on light and dark panels alike,
// drawn from the sparkles symbol at the sizes tray hosts ask for. The offline variant is a muted
// grey, half transparent, that still reads on both: nothing arrives until it turns gold again.
QIcon trayIconImage(bool offline = false);

} // namespace plimzet
