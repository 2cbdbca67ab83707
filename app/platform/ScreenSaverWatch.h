#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

namespace plimzet {

// Whether the screen is locked or its saver is on, from two sources, either of which is enough:
// the desktop's screensaver service on the session bus (org.freedesktop.ScreenSaver: GetActive,
// and ActiveChanged for each change) and logind's LockedHint of this login session on the system
// bus (read, then followed through PropertiesChanged). Where neither is there the screen counts as
// in use. active() is false until the first answer; every bus call is asynchronous. Main thread
// only.
class ScreenSaverWatch : public QObject {
    Q_OBJECT
public:
    explicit ScreenSaverWatch(QDBusConnection bus = QDBusConnection::sessionBus(),
                              QDBusConnection system = QDBusConnection::systemBus(),
                              QObject *parent = nullptr);

    bool active() const { return m_saverActive || m_locked; }

signals:
    void activeChanged(bool active);

private slots:
    void setSaverActive(bool active);
    void sessionPropertiesChanged(const QString &interface, const QVariantMap &changed,
                                  const QStringList &invalidated);

private:
    void readLockedHint();
    void update(bool saverActive, bool locked);

    QDBusConnection m_bus;
    QDBusConnection m_system;
    bool m_saverActive = false;
    bool m_locked = false;
};

} // namespace plimzet
