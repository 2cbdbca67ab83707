#include "platform/WakeWatch.h"

#include <QDBusConnection>
#include <QNetworkInformation>

namespace plimzet {

namespace {

constexpr int clockCheckMs = 5000;
// A wall clock ahead of the monotonic one by more than this between two checks: a suspend (or a
// large clock correction, for which a reconnection does no harm).
constexpr qint64 sleptMs = 10000;

} // namespace

WakeWatch::WakeWatch(QObject *parent) : QObject(parent) {
    m_logind = QDBusConnection::systemBus().connect(
        QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
        QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"), this,
        SLOT(prepareForSleep(bool)));

    m_monotonic.start();
    m_wallAtStart = QDateTime::currentMSecsSinceEpoch();
    m_clockCheck.setInterval(clockCheckMs);
    connect(&m_clockCheck, &QTimer::timeout, this, &WakeWatch::checkClocks);
    m_clockCheck.start();

    if (QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability)) {
        QNetworkInformation *network = QNetworkInformation::instance();
        m_wasOffline = network->reachability() != QNetworkInformation::Reachability::Online;
        connect(network, &QNetworkInformation::reachabilityChanged, this,
                [this](QNetworkInformation::Reachability reachability) {
                    const bool online = reachability == QNetworkInformation::Reachability::Online;
                    if (online && m_wasOffline)
                        emit networkReturned();
                    m_wasOffline = !online;
                });
    }
}

void WakeWatch::prepareForSleep(bool sleeping) {
    if (!sleeping)
        emit resumed();
}

void WakeWatch::checkClocks() {
    const qint64 wall = QDateTime::currentMSecsSinceEpoch() - m_wallAtStart;
    const qint64 monotonic = m_monotonic.elapsed();
    const bool slept = wall - monotonic > sleptMs;
    // Both clocks start over from here, so a correction counts once.
    m_monotonic.restart();
    m_wallAtStart = QDateTime::currentMSecsSinceEpoch();
    if (slept)
        emit resumed();
}

} // namespace plimzet
