#include "platform/MotionSetting.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

namespace plimzet {

namespace {

const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString settingsInterface = QStringLiteral("org.freedesktop.portal.Settings");
// A portal that is not there should not hold the first answer up for long.
constexpr int answerTimeoutMs = 3000;

// The first version of Read wraps the value in a second variant; later portals may not.
QVariant unwrap(QVariant value) {
    while (value.metaType() == QMetaType::fromType<QDBusVariant>())
        value = value.value<QDBusVariant>().variant();
    return value;
}

} // namespace

MotionSetting::MotionSetting(QDBusConnection bus, QObject *parent) : QObject(parent), m_bus(std::move(bus)) {
    if (!m_bus.isConnected())
        return;
    // The slot's argument type must be known by name before the bus can match the signal to it.
    qRegisterMetaType<QDBusVariant>();
    // Watched before the first reads, so that no change falls between a read and the watch.
    m_watching = m_bus.connect(portalService, portalPath, settingsInterface, QStringLiteral("SettingChanged"),
                               this, SLOT(settingChanged(QString, QString, QDBusVariant)));
    read(QString::fromLatin1(gnomeNamespace), QString::fromLatin1(gnomeKey));
    read(QString::fromLatin1(kdeNamespace), QString::fromLatin1(kdeKey));
}

void MotionSetting::read(const QString &nameSpace, const QString &key) {
    QDBusMessage call =
        QDBusMessage::createMethodCall(portalService, portalPath, settingsInterface, QStringLiteral("Read"));
    call << nameSpace << key;
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call, answerTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, nameSpace, key] {
        watcher->deleteLater();
        const QDBusPendingReply<QDBusVariant> reply = *watcher;
        // No portal, or a key it does not know: that desktop's setting stays unknown. A change
        // signalled while the read was under way is newer than its answer.
        if (reply.isError() || m_changed.contains(nameSpace + QLatin1Char('/') + key))
            return;
        take(nameSpace, key, reply.value().variant());
    });
}

void MotionSetting::settingChanged(const QString &nameSpace, const QString &key, const QDBusVariant &value) {
    m_changed.insert(nameSpace + QLatin1Char('/') + key);
    take(nameSpace, key, value.variant());
}

void MotionSetting::take(const QString &nameSpace, const QString &key, QVariant value) {
    value = unwrap(std::move(value));
    if (nameSpace == QLatin1String(gnomeNamespace) && key == QLatin1String(gnomeKey)) {
        if (value.metaType() == QMetaType::fromType<bool>())
            m_gnomeAnimations = value.toBool();
    } else if (nameSpace == QLatin1String(kdeNamespace) && key == QLatin1String(kdeKey)) {
        bool ok = false;
        const double factor = value.toDouble(&ok);
        if (ok)
            m_kdeFactor = factor;
    } else {
        return;
    }
    update();
}

void MotionSetting::update() {
    const bool reduced = (m_gnomeAnimations && !*m_gnomeAnimations) || (m_kdeFactor && *m_kdeFactor == 0);
    if (reduced == m_reduced)
        return;
    m_reduced = reduced;
    emit reducedChanged(reduced);
}

} // namespace plimzet
