/*
 * Binds a joined topic's token, subscriptions and expiry entry to one object. Construction enters
 * the token's deadline in the schedule through setToken, subscribe hands each subscription to the
 * index, and the destructor takes both out again, so neither the index nor the schedule refers to
 * a channel that is gone. push and sendChange write through the owning socket.
 */
#include "RealtimeChannel.h"

#include "RealtimeSocket.h"
#include "SubscriptionIndex.h"

namespace plimzet::server {

using namespace Qt::Literals::StringLiterals;

RealtimeChannel::RealtimeChannel(RealtimeSocket &socket, SubscriptionIndex &index, ExpirySchedule &expiry,
                                 QString topic, QJsonValue joinRef,
                                 std::shared_ptr<const RealtimeToken> token)
    : m_socket(socket), m_index(index), m_expiry(expiry), m_topic(std::move(topic)),
      // A string read out of a parsed frame shares that whole frame: only its text is kept.
      m_joinRefText(joinRef.isString() ? joinRef.toString() : QString()),
      m_joinRef(joinRef.isString() ? QJsonValue(QJsonValue::Undefined) : joinRef) {
    // The first token's deadline is entered here, so every channel has an expiry entry from the
    // start.
    setToken(std::move(token));
}

RealtimeChannel::~RealtimeChannel() {
    if (m_expiryKey)
        m_expiry.remove(*m_expiryKey);
    for (const auto &subscription : m_subscriptions)
        m_index.remove(subscription.get());
}

QJsonValue RealtimeChannel::joinRef() const {
    // Undefined in m_joinRef marks a string ref kept only as text, which is turned back into a
    // JSON string here.
    return m_joinRef.isUndefined() ? QJsonValue(m_joinRefText) : m_joinRef;
}

QString RealtimeChannel::name() const {
    // For example "realtime:room1" gives "room1"; join only creates channels whose topic starts
    // with that prefix.
    return m_topic.mid(QStringView(u"realtime:").size());
}

void RealtimeChannel::setToken(std::shared_ptr<const RealtimeToken> token) {
    m_token = std::move(token);
    // The old deadline is removed first, so only the newest token's expiry can close the channel.
    if (m_expiryKey)
        m_expiry.remove(*m_expiryKey);
    // expiresAt is in seconds and the schedule takes milliseconds; the overdue time is reported in
    // whole seconds, e.g. 2500 ms late gives 2.
    m_expiryKey = m_expiry.add(m_token->expiresAt * 1000, [this](qint64 overdueMs) {
        m_socket.tokenExpired(m_topic, overdueMs / 1000);
    });
}

void RealtimeChannel::subscribe(std::vector<std::unique_ptr<Subscription>> subscriptions) {
    for (auto &subscription : subscriptions) {
        // The back-pointer is set before the index sees the subscription.
        subscription->channel = this;
        m_index.add(subscription.get());
        m_subscriptions.push_back(std::move(subscription));
    }
}

void RealtimeChannel::push(const QString &event, const QJsonObject &payload) {
    m_socket.send(PhoenixMessage{joinRef(), QJsonValue::Null, m_topic, event, payload});
}

void RealtimeChannel::sendChange(const QJsonArray &ids, const QJsonObject &data) {
    // Change messages carry neither join_ref nor ref.
    m_socket.send(PhoenixMessage{QJsonValue::Null, QJsonValue::Null, m_topic, u"postgres_changes"_s,
                                 QJsonObject{{u"ids"_s, ids}, {u"data"_s, data}}});
}

} // namespace plimzet::server
