#pragma once

#include <QDBusConnection>
#include <QDBusVariant>
#include <QObject>
#include <QSet>
#include <optional>

namespace plimzet {

// Whether the desktop asks programs to reduce motion, read from the desktop settings portal
// (org.freedesktop.portal.Settings) and followed while the program runs. Motion is reduced when
// GNOME's org.gnome.desktop.interface enable-animations is false or KDE's
// org.kde.kdeglobals.KDE AnimationDurationFactor is 0. Without a portal, or where it knows
// neither key, motion is not reduced.
//
// Every bus call is asynchronous: reduced() is false until the portal has answered, and
// reducedChanged() reports each change after that. Main thread only.
class MotionSetting : public QObject {
    Q_OBJECT
public:
    explicit MotionSetting(QDBusConnection bus = QDBusConnection::sessionBus(), QObject *parent = nullptr);

    bool reduced() const { return m_reduced; }
    // Whether the portal's change signal is being watched (false without a session bus).
    bool watching() const { return m_watching; }

    static constexpr const char *gnomeNamespace = "org.gnome.desktop.interface";
    static constexpr const char *gnomeKey = "enable-animations";
    static constexpr const char *kdeNamespace = "org.kde.kdeglobals.KDE";
    static constexpr const char *kdeKey = "AnimationDurationFactor";

signals:
    void reducedChanged(bool reduced);

private slots:
    void settingChanged(const QString &nameSpace, const QString &key, const QDBusVariant &value);

private:
    void read(const QString &nameSpace, const QString &key);
    void take(const QString &nameSpace, const QString &key, QVariant value);
    void update();

    QDBusConnection m_bus;
    bool m_watching = false;
    // Keys ("namespace/key") the portal has signalled a change of.
    QSet<QString> m_changed;
    std::optional<bool> m_gnomeAnimations;
    std::optional<double> m_kdeFactor;
    bool m_reduced = false;
};

} // namespace plimzet
