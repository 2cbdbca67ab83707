#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QQuickView>
#include <QSystemTrayIcon>

namespace plimzet {

// The program's frame: the tray icon and the 320-point panel that shows the root view. A click on
// the icon opens the frameless panel next to it, and the panel hides again when it loses focus
// (a click on the icon that took the focus away closes it rather than opening it again). With no
// tray host the program says so on standard error and shows the panel as a normal window; closing
// it leaves the program running in the background (a notification says so the first time), and
// showPanel() (a second start of the program) brings it back. The panel opens with the keyboard
// focus on the first field or button of its screen, and Escape closes it from a screen with
// nowhere further back.
//
// start() creates the root view, which starts the session, so the session runs from launch,
// whether or not the panel was ever opened. quit() leaves the realtime channel (bounded wait) and
// then ends the event loop. Main thread only; one per process.
class PanelShell : public QObject {
    Q_OBJECT
public:
    explicit PanelShell(QObject *parent = nullptr);
    ~PanelShell() override;

    // Builds the panel's content and shows the tray icon, or the panel as a window without a tray.
    // False when the content could not be built (the errors are on standard error).
    bool start();

    void togglePanel();
    // Opens the panel (or raises the window) and gives it the focus; opening it while signed in
    // reloads the friends and requests.
    void showPanel();
    void hidePanel();

    bool windowMode() const { return m_windowMode; }
    QQuickView &panel() { return m_view; }
    QSystemTrayIcon &trayIcon() { return m_tray; }

public slots:
    // Leaves the realtime channel (waiting a bounded time for the server), then ends the event loop
    // with status 0. Later calls do nothing.
    void quit();
    // Escape on a screen with nowhere further back: hides the panel (not a window without a tray).
    void closeFromKeyboard();

signals:
    // The event loop is about to be asked to end.
    void quitting();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void placePanel();
    void onActiveChanged();
    void onWindowClosed();

    QQuickView m_view;
    QSystemTrayIcon m_tray;
    bool m_windowMode = false;
    bool m_quitting = false;
    // Since the panel last hid because it lost the focus.
    QElapsedTimer m_sinceFocusHide;
};

} // namespace plimzet
