#pragma once

namespace plimzet {

// Whether the window the person is working in fills its screen: the window manager's active
// window (_NET_ACTIVE_WINDOW on an X root window) carries _NET_WM_STATE_FULLSCREEN, as a
// presentation, a film or a shared screen in full-screen mode does. Asks the X server on each
// call (a few round trips on Qt's own connection). False off X11, without a window manager that
// names an active window, and on any failure.
bool activeWindowIsFullScreen();

} // namespace plimzet
