#include "platform/ScreenSaverWatch.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

namespace plimzet {

namespace {

const QString saverService = QStringLiteral("org.freedesktop.ScreenSaver");
const QString saverPath = QStringLiteral("/org/freedesktop/ScreenSaver");
const QString saverInterface = QStringLiteral("org.freedesktop.ScreenSaver");
constexpr int answerTimeoutMs = 3000;

} // namespace

ScreenSaverWatch::ScreenSaverWatch(QDBusConnection bus, QObject *parent) : QObject(parent), m_bus(std::move(bus)) {
    if (!m_bus.isConnected())
        return;
    m_bus.connect(saverService, saverPath, saverInterface, QStringLiteral("ActiveChanged"), this,
                  SLOT(setActive(bool)));
    const QDBusMessage call =
        QDBusMessage::createMethodCall(saverService, saverPath, saverInterface, QStringLiteral("GetActive"));
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call, answerTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher] {
        watcher->deleteLater();
        const QDBusPendingReply<bool> reply = *watcher;
        if (!reply.isError())
            setActive(reply.value());
    });
}

void ScreenSaverWatch::setActive(bool active) {
    if (active == m_active)
        return;
    m_active = active;
    emit activeChanged(active);
}

} // namespace plimzet
