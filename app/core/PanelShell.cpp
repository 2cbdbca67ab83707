#include "core/PanelShell.h"

#include "async/StartTask.h"
#include "core/AppState.h"
#include "core/CoreLog.h"
#include "core/PanelPlacement.h"
#include "core/TrayIconImage.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickItem>
#include <QScreen>
#include <QSettings>
#include <QTimer>
#include <cstdio>

namespace plimzet {

namespace {

// A click on the icon that arrives this soon after the panel hid for losing the focus is the
// click that took the focus away: it closes the panel rather than opening it again.
constexpr qint64 refocusGraceMs = 300;
// The longest the program waits for the server to acknowledge leaving the channel at quit.
constexpr int quitGraceMs = 1500;
// Room left for a bar at the top of a screen whose work area is not known: the height of the
// usual desktop's top bar.
constexpr int unknownBarHeight = 32;

bool onXWayland() {
    return QGuiApplication::platformName() == QLatin1String("xcb") &&
           !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

// Set once the person has been told that closing the window leaves the program running.
const QString backgroundNoticeKey = QStringLiteral("backgroundNoticeShown");

} // namespace

PanelShell::PanelShell(QObject *parent) : QObject(parent) {
    m_view.engine()->addImportPath(QStringLiteral("qrc:/qt/qml"));
    m_view.setResizeMode(QQuickView::SizeViewToRootObject);
    m_view.setTitle(QStringLiteral("Plimzet"));
    m_view.installEventFilter(this);
    connect(&m_view, &QWindow::activeChanged, this, &PanelShell::onActiveChanged);
    connect(&m_view, &QWindow::heightChanged, this, [this] {
        if (m_view.isVisible() && !m_windowMode)
            placePanel();
    });

    m_tray.setIcon(trayIconImage());
    m_tray.setToolTip(QStringLiteral("Plimzet"));
    connect(&AppState::shared(), &AppState::offlineChanged, this, [this] {
        const bool offline = AppState::shared().offline();
        m_tray.setIcon(trayIconImage(offline));
        m_tray.setToolTip(offline ? QStringLiteral("Plimzet (offline)") : QStringLiteral("Plimzet"));
    });
    // A clicked notification opens the panel; the root view shows the screen it is about.
    connect(&AppState::shared(), &AppState::screenRequested, this, &PanelShell::showPanel);
    connect(&m_tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        // The panel is also the item's menu: a host that asks for the menu (the other button, or
        // every click on hosts that show only menus) gets the panel too.
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick ||
            reason == QSystemTrayIcon::Context)
            togglePanel();
    });
}

PanelShell::~PanelShell() = default;

bool PanelShell::start() {
    m_windowMode = !QSystemTrayIcon::isSystemTrayAvailable();
    Qt::WindowFlags panelFlags = Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint;
    // A Wayland compositor places the X11 windows it manages itself (in the middle of the screen,
    // for one); bypassing it, the panel opens where it is put, and still takes the focus when
    // activated.
    if (onXWayland())
        panelFlags =
            Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::BypassWindowManagerHint;
    m_view.setFlags(m_windowMode ? Qt::Window : panelFlags);
    m_view.setSource(QUrl(QStringLiteral("qrc:/qt/qml/Plimzet/Core/RootView.qml")));
    QQuickItem *root = m_view.rootObject();
    if (!root) {
        for (const QQmlError &error : m_view.errors())
            std::fprintf(stderr, "plimzet: %s\n", qPrintable(error.toString()));
        return false;
    }
    connect(root, SIGNAL(quitRequested()), this, SLOT(quit()));
    // Escape closes the panel; a window (no tray) stays, since nothing could open it again.
    connect(root, SIGNAL(closeRequested()), this, SLOT(closeFromKeyboard()));

    m_tray.show();
    if (m_windowMode) {
        std::fprintf(stderr, "plimzet: no system tray was found; showing the panel as a window instead.\n");
        showPanel();
    }
    return true;
}

void PanelShell::togglePanel() {
    if (m_view.isVisible()) {
        hidePanel();
        return;
    }
    if (m_sinceFocusHide.isValid() && m_sinceFocusHide.elapsed() < refocusGraceMs) {
        m_sinceFocusHide.invalidate();
        return;
    }
    showPanel();
}

void PanelShell::showPanel() {
    // Opening the panel reloads the lists, so whatever changed while the live connection was down
    // is there when the person looks.
    if (!m_view.isVisible() && AppState::shared().phase() == AppState::Ready)
        startTask(this, AppState::shared().runRefreshFriendsAndRequests());
    if (!m_windowMode)
        placePanel();
    m_view.show();
    m_view.raise();
    m_view.requestActivate();
    if (QQuickItem *root = m_view.rootObject())
        QMetaObject::invokeMethod(root, "focusFirst");
}

void PanelShell::closeFromKeyboard() {
    if (!m_windowMode)
        hidePanel();
}

void PanelShell::hidePanel() {
    m_view.hide();
}

void PanelShell::placePanel() {
    const QRect icon = m_tray.geometry();
    QScreen *screen = icon.isValid() ? QGuiApplication::screenAt(icon.center()) : nullptr;
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    QRect area = screen->availableGeometry();
    // A StatusNotifierItem host tells neither where the icon is nor, on a Wayland desktop, where
    // its bar is; the panel then opens in the top-right corner, below where a bar would be.
    if (!icon.isValid() && area == screen->geometry() && onXWayland())
        area.setTop(area.top() + unknownBarHeight);
    m_view.setPosition(panelPosition(icon, m_view.size(), area));
}

void PanelShell::onActiveChanged() {
    if (m_windowMode || m_view.isActive() || !m_view.isVisible())
        return;
    m_view.hide();
    m_sinceFocusHide.start();
}

bool PanelShell::eventFilter(QObject *watched, QEvent *event) {
    // Without a tray icon, closing the window only hides it: the program goes on receiving, and
    // starting it again (from the launcher) shows the window. The first time, a notification says so.
    if (watched == &m_view && event->type() == QEvent::Close && m_windowMode && !m_quitting)
        onWindowClosed();
    return QObject::eventFilter(watched, event);
}

void PanelShell::onWindowClosed() {
    qCInfo(lcCore) << "the window was closed; running in the background";
    QSettings settings;
    if (settings.value(backgroundNoticeKey, false).toBool())
        return;
    settings.setValue(backgroundNoticeKey, true);
    startTask(this,
              AppState::shared().postNotification(
                  QStringLiteral("Plimzet is still running"),
                  QStringLiteral("Plimzets from friends still arrive. Open Plimzet again to see the panel."),
                  QString()));
}

void PanelShell::quit() {
    if (m_quitting)
        return;
    m_quitting = true;
    emit quitting();
    m_view.hide();
    m_tray.hide();
    // A server that never answers must not keep the program alive.
    QTimer::singleShot(quitGraceMs, qApp, [] { QCoreApplication::exit(0); });
    startTask(this, []() -> QCoro::Task<void> {
        co_await AppState::shared().shutdown();
        qCInfo(lcCore) << "left the realtime channel; quitting";
        QCoreApplication::exit(0);
    }());
}

} // namespace plimzet
