#include "RealtimeChannel.h"

#include "RealtimeSocket.h"
#include "SubscriptionIndex.h"

#include <QDateTime>
#include <QJsonDocument>

namespace plimzet::server {

using namespace Qt::Literals::StringLiterals;

namespace {
// A timer cannot wait years (the API keys live ten); far expiries are re-checked daily.
constexpr qint64 longestWaitMs = 24 * 3600 * 1000;
} // namespace

RealtimeChannel::RealtimeChannel(RealtimeSocket &socket, SubscriptionIndex &index, QString topic,
                                 QJsonValue joinRef, RealtimeToken token)
    : m_socket(socket), m_index(index), m_topic(std::move(topic)), m_joinRef(std::move(joinRef)) {
    m_expiry.setSingleShot(true);
    m_expiry.setTimerType(Qt::CoarseTimer);
    connect(&m_expiry, &QTimer::timeout, this, &RealtimeChannel::armExpiry);
    setToken(std::move(token));
}

RealtimeChannel::~RealtimeChannel() {
    for (const auto &subscription : m_subscriptions)
        m_index.remove(subscription.get());
}

QString RealtimeChannel::name() const {
    return m_topic.mid(QStringView(u"realtime:").size());
}

void RealtimeChannel::setToken(RealtimeToken token) {
    m_token = std::move(token);
    m_claimsJson = QJsonDocument(m_token.claims).toJson(QJsonDocument::Compact);
    armExpiry();
}

void RealtimeChannel::armExpiry() {
    const qint64 remainingMs = m_token.expiresAt * 1000 - QDateTime::currentMSecsSinceEpoch();
    if (remainingMs <= 0) {
        Q_EMIT tokenExpired(-remainingMs / 1000);
        return;
    }
    m_expiry.start(static_cast<int>(std::min(remainingMs, longestWaitMs)));
}

void RealtimeChannel::subscribe(std::vector<std::unique_ptr<Subscription>> subscriptions) {
    for (auto &subscription : subscriptions) {
        subscription->channel = this;
        m_index.add(subscription.get());
        m_subscriptions.push_back(std::move(subscription));
    }
}

void RealtimeChannel::push(const QString &event, const QJsonObject &payload) {
    m_socket.send(PhoenixMessage{m_joinRef, QJsonValue::Null, m_topic, event, payload});
}

void RealtimeChannel::sendChange(const QJsonArray &ids, const QJsonObject &data) {
    m_socket.send(PhoenixMessage{QJsonValue::Null, QJsonValue::Null, m_topic, u"postgres_changes"_s,
                                 QJsonObject{{u"ids"_s, ids}, {u"data"_s, data}}});
}

} // namespace plimzet::server
