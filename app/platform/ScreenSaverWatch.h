#pragma once

#include <QDBusConnection>
#include <QObject>

namespace plimzet {

// Whether the screen is locked or its saver is on, from the desktop's screensaver service on the
// session bus (org.freedesktop.ScreenSaver: GetActive, and ActiveChanged for each change). Where
// there is no such service the screen counts as in use. active() is false until the first
// answer; every bus call is asynchronous. Main thread only.
class ScreenSaverWatch : public QObject {
    Q_OBJECT
public:
    explicit ScreenSaverWatch(QDBusConnection bus = QDBusConnection::sessionBus(), QObject *parent = nullptr);

    bool active() const { return m_active; }

signals:
    void activeChanged(bool active);

private slots:
    void setActive(bool active);

private:
    QDBusConnection m_bus;
    bool m_active = false;
};

} // namespace plimzet
