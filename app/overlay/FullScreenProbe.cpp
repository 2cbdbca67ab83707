/*
 * Asks the X server, over Qt's own xcb connection, whether the active window on any screen is full
 * screen. It interns three atoms, sending all three requests before awaiting any reply. Then, for
 * each screen root, it reads _NET_ACTIVE_WINDOW and that window's _NET_WM_STATE list. It returns
 * true at the first full-screen atom it finds.
 */
#include "overlay/FullScreenProbe.h"

#include <QByteArray>
#include <QGuiApplication>
#include <array>
#include <cstdlib>
#include <xcb/xcb.h>

namespace plimzet {

namespace {

// Frees an xcb reply with std::free when it leaves scope, so every early return releases it.
template <typename Reply> struct Owned {
    Reply *reply;
    ~Owned() { std::free(reply); }
    Reply *operator->() const { return reply; }
    explicit operator bool() const { return reply != nullptr; }
};

// The window manager lists at most a handful of states; more than this is not a real window.
constexpr uint32_t maxStates = 64;

} // namespace

bool activeWindowIsFullScreen() {
    auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t *connection = x11 ? x11->connection() : nullptr;
    if (!connection)
        return false;
    const std::array<QByteArray, 3> names{"_NET_ACTIVE_WINDOW", "_NET_WM_STATE", "_NET_WM_STATE_FULLSCREEN"};
    std::array<xcb_intern_atom_cookie_t, 3> cookies{};
    for (std::size_t i = 0; i < names.size(); ++i)
        cookies[i] =
            xcb_intern_atom(connection, 1, static_cast<uint16_t>(names[i].size()), names[i].constData());
    std::array<xcb_atom_t, 3> atoms{};
    for (std::size_t i = 0; i < names.size(); ++i) {
        Owned<xcb_intern_atom_reply_t> atom{xcb_intern_atom_reply(connection, cookies[i], nullptr)};
        // An atom nobody made yet: no window manager has ever named an active or full-screen window.
        if (!atom || atom->atom == XCB_NONE)
            return false;
        atoms[i] = atom->atom;
    }
    for (auto it = xcb_setup_roots_iterator(xcb_get_setup(connection)); it.rem; xcb_screen_next(&it)) {
        // Asks for one 32-bit item of type WINDOW, without deleting the property.
        Owned<xcb_get_property_reply_t> active{xcb_get_property_reply(
            connection, xcb_get_property(connection, 0, it.data->root, atoms[0], XCB_ATOM_WINDOW, 0, 1),
            nullptr)};
        // A screen without a readable 32-bit window id is skipped; the other screens are still
        // asked.
        if (!active || active->format != 32 || xcb_get_property_value_length(active.reply) < 4)
            continue;
        const xcb_window_t window = *static_cast<const xcb_window_t *>(xcb_get_property_value(active.reply));
        if (window == XCB_NONE)
            continue;
        Owned<xcb_get_property_reply_t> state{xcb_get_property_reply(
            connection, xcb_get_property(connection, 0, window, atoms[1], XCB_ATOM_ATOM, 0, maxStates),
            nullptr)};
        if (!state || state->format != 32)
            continue;
        const auto *values = static_cast<const xcb_atom_t *>(xcb_get_property_value(state.reply));
        // The value length counts bytes, four per atom; at most maxStates atoms are fetched.
        const int count = xcb_get_property_value_length(state.reply) / 4;
        for (int i = 0; i < count; ++i)
            if (values[i] == atoms[2])
                return true;
    }
    return false;
}

} // namespace plimzet
