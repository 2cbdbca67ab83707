/*
 * Tracks, for each X screen, whether a compositing manager holds that screen's _NET_WM_CM_S
 * selection. The constructor finds the X connection through Qt, interns every screen's selection
 * atom, subscribes to XFixes owner changes when the extension answers, and reads the current
 * owners. nativeEventFilter() then updates the stored flags from XFixes events and emits
 * changed(). isComposited() reads those flags, or queries the owner afresh when XFixes was
 * unavailable, and screenOf() maps a window to its screen through its root window.
 */
#include "overlay/CompositorWatch.h"

#include <QGuiApplication>
#include <QWindow>
#include <cstdlib>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

namespace plimzet {

namespace {

// A reply owned until the end of its scope.
template <typename Reply> struct ReplyPtr {
    Reply *reply;
    // xcb replies are allocated with malloc and must be released with free; a null reply is freed
    // harmlessly.
    ~ReplyPtr() { std::free(reply); }
    Reply *operator->() const { return reply; }
    explicit operator bool() const { return reply != nullptr; }
};

xcb_connection_t *x11Connection() {
    // Null without a Qt application or off the xcb platform, which leaves the whole watch inert.
    auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

} // namespace

CompositorWatch::CompositorWatch() : m_connection(x11Connection()) {
    if (!m_connection)
        return;
    char *host = nullptr;
    int display = 0;
    // With a null name, xcb_parse_display reads $DISPLAY; on failure the default screen falls back
    // to 0. The host string it allocates is freed right after.
    if (xcb_parse_display(nullptr, &host, &display, &m_defaultScreen) == 0)
        m_defaultScreen = 0;
    std::free(host);

    // Intern every screen's selection atom in one round trip.
    std::vector<xcb_intern_atom_cookie_t> cookies;
    std::vector<xcb_window_t> roots;
    // Every intern request goes out before any reply is awaited. The number in the atom name
    // follows the setup's screen order, so the second screen's atom is _NET_WM_CM_S1.
    for (auto it = xcb_setup_roots_iterator(xcb_get_setup(m_connection)); it.rem; xcb_screen_next(&it)) {
        const QByteArray name = "_NET_WM_CM_S" + QByteArray::number(static_cast<int>(roots.size()));
        cookies.push_back(
            xcb_intern_atom(m_connection, 0, static_cast<uint16_t>(name.size()), name.constData()));
        roots.push_back(it.data->root);
    }
    for (std::size_t i = 0; i < roots.size(); ++i) {
        ReplyPtr<xcb_intern_atom_reply_t> atom{xcb_intern_atom_reply(m_connection, cookies[i], nullptr)};
        // A failed intern leaves the selection as XCB_NONE, which ownerPresent() treats as not
        // composited.
        m_screens.push_back({roots[i], atom ? atom->atom : xcb_atom_t(XCB_NONE), false});
    }

    const xcb_query_extension_reply_t *xfixes = xcb_get_extension_data(m_connection, &xcb_xfixes_id);
    if (xfixes && xfixes->present) {
        // A client must announce the version it speaks before its first XFixes request.
        ReplyPtr<xcb_xfixes_query_version_reply_t> version{xcb_xfixes_query_version_reply(
            m_connection,
            xcb_xfixes_query_version(m_connection, XCB_XFIXES_MAJOR_VERSION, XCB_XFIXES_MINOR_VERSION),
            nullptr)};
        if (version) {
            // The event code is stored only once the version query succeeds; it also serves as the
            // sign that the filter is installed.
            m_notifyEvent = xfixes->first_event + XCB_XFIXES_SELECTION_NOTIFY;
            // Selected before the owners are read, so that no change falls between the two.
            for (const Screen &screen : m_screens)
                xcb_xfixes_select_selection_input(
                    m_connection, screen.root, screen.selection,
                    XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER |
                        XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY |
                        XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE);
            QCoreApplication::instance()->installNativeEventFilter(this);
        }
    }
    // Read even without XFixes, though isComposited() then queries the owner again instead of
    // using these flags.
    for (Screen &screen : m_screens)
        screen.composited = ownerPresent(screen.selection);
}

CompositorWatch::~CompositorWatch() {
    // Removes the filter only if the constructor installed it and the application object still
    // exists.
    if (m_notifyEvent >= 0 && QCoreApplication::instance())
        QCoreApplication::instance()->removeNativeEventFilter(this);
}

bool CompositorWatch::ownerPresent(quint32 selection) const {
    // Skips the round trip for a selection that could not be interned.
    if (selection == XCB_NONE)
        return false;
    ReplyPtr<xcb_get_selection_owner_reply_t> owner{xcb_get_selection_owner_reply(
        m_connection, xcb_get_selection_owner(m_connection, selection), nullptr)};
    // One blocking round trip to the X server; a failed reply counts as no owner.
    return owner && owner->owner != XCB_NONE;
}

bool CompositorWatch::isComposited(int screen) const {
    if (!m_connection || screen < 0)
        return true;
    // An unknown screen number falls back to the default screen; if that is out of range too, the
    // answer is true.
    if (screen >= static_cast<int>(m_screens.size()))
        screen = m_defaultScreen;
    if (screen >= static_cast<int>(m_screens.size()))
        return true;
    const Screen &known = m_screens[static_cast<std::size_t>(screen)];
    return m_notifyEvent >= 0 ? known.composited : ownerPresent(known.selection);
}

int CompositorWatch::screenOf(QWindow &window) const {
    if (!m_connection)
        return -1;
    // winId() creates the native window when it does not exist yet, so this also works for a
    // window never shown.
    const auto id = static_cast<xcb_window_t>(window.winId());
    ReplyPtr<xcb_get_geometry_reply_t> geometry{
        xcb_get_geometry_reply(m_connection, xcb_get_geometry(m_connection, id), nullptr)};
    // The geometry reply names the window's root, which is matched against each screen's root; a
    // failed query gives the default screen.
    if (geometry)
        for (std::size_t i = 0; i < m_screens.size(); ++i)
            if (m_screens[i].root == geometry->root)
                return static_cast<int>(i);
    return m_defaultScreen;
}

bool CompositorWatch::nativeEventFilter(const QByteArray &eventType, void *message, qintptr *) {
    if (eventType != "xcb_generic_event_t")
        return false;
    const auto *event = static_cast<const xcb_generic_event_t *>(message);
    // The top bit of response_type marks events sent through SendEvent; masking it lets such
    // events match the XFixes code as well.
    if ((event->response_type & 0x7f) != m_notifyEvent)
        return false;
    const auto *notify = static_cast<const xcb_xfixes_selection_notify_event_t *>(message);
    for (Screen &screen : m_screens) {
        // Qt follows the same selections for its own purposes: the event is left to it too.
        if (screen.selection != notify->selection || screen.root != notify->window)
            continue;
        // An owner of XCB_NONE means the manager released the selection or its window or client
        // went away.
        const bool composited = notify->owner != XCB_NONE;
        // changed() fires only for a flag that flips, not for repeated notifications reporting the
        // same state.
        if (composited != screen.composited) {
            screen.composited = composited;
            emit changed();
        }
    }
    return false;
}

} // namespace plimzet
