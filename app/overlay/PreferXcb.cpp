/*
 * Decides from environment variables whether to force Qt's xcb platform, and sets it before the
 * GUI starts when a Wayland session also offers an X display.
 */
#include "overlay/PreferXcb.h"

#include <cstdio>

namespace plimzet {

bool shouldPreferXcb(const QProcessEnvironment &environment) {
    const auto set = [&](const char *name) {
        // A variable set to an empty string counts as unset, both for the Wayland checks and for
        // QT_QPA_PLATFORM.
        return !environment.value(QString::fromLatin1(name)).isEmpty();
    };
    const bool wayland =
        set("WAYLAND_DISPLAY") ||
        environment.value(QStringLiteral("XDG_SESSION_TYPE")).compare("wayland", Qt::CaseInsensitive) == 0;
    return wayland && !set("QT_QPA_PLATFORM") && set("DISPLAY");
}

bool preferXcbOnWayland() {
    if (!shouldPreferXcb(QProcessEnvironment::systemEnvironment()))
        return false;
    qputenv("QT_QPA_PLATFORM", "xcb");
    std::fprintf(stderr,
                 "plimzet: Wayland session: running on XWayland (QT_QPA_PLATFORM=xcb) so that the confetti "
                 "can cover every screen; set QT_QPA_PLATFORM to choose another platform\n");
    return true;
}

} // namespace plimzet
