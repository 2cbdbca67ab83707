#pragma once

#include "ExpirySchedule.h"
#include "PhoenixMessage.h"
#include "RealtimeToken.h"
#include "Subscription.h"

#include <QJsonArray>
#include <QObject>
#include <memory>
#include <optional>
#include <vector>

namespace plimzet::server {

class RealtimeSocket;
class SubscriptionIndex;

// One joined "realtime:<name>" topic of a socket: the token its changes are checked with, its
// postgres_changes subscriptions (registered in the index for as long as the channel lives), and
// its token's expiry, entered in the server's schedule: once it has passed, the socket is told
// (RealtimeSocket::tokenExpired) from the event loop. A QObject only so that deliveries in flight
// can tell (QPointer) that it has gone.
class RealtimeChannel : public QObject {
    Q_OBJECT
public:
    RealtimeChannel(RealtimeSocket &socket, SubscriptionIndex &index, ExpirySchedule &expiry, QString topic,
                    QJsonValue joinRef, std::shared_ptr<const RealtimeToken> token);
    ~RealtimeChannel() override;

    const QString &topic() const { return m_topic; }
    QString name() const; // the topic without "realtime:"
    QJsonValue joinRef() const;
    const RealtimeToken &token() const { return *m_token; }
    const QByteArray &claimsJson() const { return m_token->claimsJson; }
    void setToken(std::shared_ptr<const RealtimeToken> token);

    void subscribe(std::vector<std::unique_ptr<Subscription>> subscriptions);
    bool hasSubscriptions() const { return !m_subscriptions.empty(); }

    // A message of the channel's own (join_ref set, ref null), e.g. "system" or "phx_close".
    void push(const QString &event, const QJsonObject &payload);
    void sendChange(const QJsonArray &ids, const QJsonObject &data);

private:
    RealtimeSocket &m_socket;
    SubscriptionIndex &m_index;
    ExpirySchedule &m_expiry;
    QString m_topic;
    // The join_ref: a string one as the text alone (a QJsonValue holding a string allocates a
    // container of its own), any other (a number, null) as it came.
    QString m_joinRefText;
    QJsonValue m_joinRef;
    std::shared_ptr<const RealtimeToken> m_token;
    std::vector<std::unique_ptr<Subscription>> m_subscriptions;
    std::optional<ExpirySchedule::Key> m_expiryKey;
};

} // namespace plimzet::server
