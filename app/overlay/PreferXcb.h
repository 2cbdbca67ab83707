#pragma once

#include <QProcessEnvironment>

namespace plimzet {

// Under a Wayland session the overlays run through XWayland: a native Wayland client can neither
// place a window over a whole output nor keep it above every other window, while XWayland takes
// X11 override-redirect windows, input shapes and the compositor's alpha blending. Only when the
// user has not chosen a platform (QT_QPA_PLATFORM) and an X display is there to connect to.

// Whether the session described by `environment` should run on xcb: a Wayland session
// (WAYLAND_DISPLAY set or XDG_SESSION_TYPE "wayland"), QT_QPA_PLATFORM unset or empty, DISPLAY set.
bool shouldPreferXcb(const QProcessEnvironment &environment);

// Call before the QGuiApplication exists. Sets QT_QPA_PLATFORM=xcb when shouldPreferXcb() holds
// for this process and says so in one line on stderr; returns whether it did.
bool preferXcbOnWayland();

} // namespace plimzet
