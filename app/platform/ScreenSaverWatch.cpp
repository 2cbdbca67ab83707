/*
 * Combines two asynchronous sources into one active() flag. The session-bus screensaver service
 * feeds m_saverActive through setSaverActive(), both from its ActiveChanged signal and from an
 * initial GetActive call. logind's LockedHint feeds m_locked through readLockedHint() and
 * sessionPropertiesChanged(). Both paths end in update(), which stores the pair and emits
 * activeChanged only when their OR flips. A bus that is not connected leaves its flag false.
 */
#include "platform/ScreenSaverWatch.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>

namespace plimzet {

namespace {

const QString saverService = QStringLiteral("org.freedesktop.ScreenSaver");
const QString saverPath = QStringLiteral("/org/freedesktop/ScreenSaver");
const QString saverInterface = QStringLiteral("org.freedesktop.ScreenSaver");
const QString logindService = QStringLiteral("org.freedesktop.login1");
// logind's name for the login session of the calling process.
const QString sessionPath = QStringLiteral("/org/freedesktop/login1/session/auto");
const QString sessionInterface = QStringLiteral("org.freedesktop.login1.Session");
const QString propertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");
const QString lockedHint = QStringLiteral("LockedHint");
// A call unanswered after three seconds ends as an error, and the flag it would set keeps its
// value.
constexpr int answerTimeoutMs = 3000;

} // namespace

ScreenSaverWatch::ScreenSaverWatch(QDBusConnection bus, QDBusConnection system, QObject *parent)
    : QObject(parent), m_bus(std::move(bus)), m_system(std::move(system)) {
    if (m_bus.isConnected()) {
        m_bus.connect(saverService, saverPath, saverInterface, QStringLiteral("ActiveChanged"), this,
                      SLOT(setSaverActive(bool)));
        const QDBusMessage call = QDBusMessage::createMethodCall(saverService, saverPath, saverInterface,
                                                                 QStringLiteral("GetActive"));
        // The watcher is parented to this object and deletes itself after the answer. An error
        // answer, such as no service or a timeout, leaves m_saverActive as it was.
        auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call, answerTimeoutMs), this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher] {
            watcher->deleteLater();
            const QDBusPendingReply<bool> reply = *watcher;
            if (!reply.isError())
                setSaverActive(reply.value());
        });
    }
    if (m_system.isConnected()) {
        // PropertiesChanged carries an interface name, the changed values and the invalidated
        // names; sessionPropertiesChanged() keeps only LockedHint of the Session interface.
        m_system.connect(logindService, sessionPath, propertiesInterface, QStringLiteral("PropertiesChanged"),
                         this, SLOT(sessionPropertiesChanged(QString, QVariantMap, QStringList)));
        // The initial read is made after subscribing to changes.
        readLockedHint();
    }
}

void ScreenSaverWatch::readLockedHint() {
    QDBusMessage call = QDBusMessage::createMethodCall(logindService, sessionPath, propertiesInterface,
                                                       QStringLiteral("Get"));
    // Properties.Get takes the interface name and the property name, and answers with a variant
    // wrapped in QDBusVariant.
    call << sessionInterface << lockedHint;
    auto *watcher = new QDBusPendingCallWatcher(m_system.asyncCall(call, answerTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher] {
        watcher->deleteLater();
        const QDBusPendingReply<QDBusVariant> reply = *watcher;
        // Passing the current saver flag leaves that half unchanged.
        if (!reply.isError())
            update(m_saverActive, reply.value().variant().toBool());
    });
}

void ScreenSaverWatch::sessionPropertiesChanged(const QString &interface, const QVariantMap &changed,
                                                const QStringList &invalidated) {
    if (interface != sessionInterface)
        return;
    // A property listed as invalidated comes without its value, so it is read again.
    if (changed.contains(lockedHint))
        update(m_saverActive, changed.value(lockedHint).toBool());
    else if (invalidated.contains(lockedHint))
        readLockedHint();
}

// Serves both the ActiveChanged signal and the GetActive answer.
void ScreenSaverWatch::setSaverActive(bool active) {
    update(active, m_locked);
}

// Emits only on a change of active(): the saver turning on while the session is already locked
// emits nothing.
void ScreenSaverWatch::update(bool saverActive, bool locked) {
    const bool before = active();
    m_saverActive = saverActive;
    m_locked = locked;
    if (active() != before)
        emit activeChanged(active());
}

} // namespace plimzet
