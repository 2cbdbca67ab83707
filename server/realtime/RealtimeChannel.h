#pragma once

#include "PhoenixMessage.h"
#include "RealtimeToken.h"
#include "Subscription.h"

#include <QJsonArray>
#include <QObject>
#include <QTimer>
#include <memory>
#include <vector>

namespace plimzet::server {

class RealtimeSocket;
class SubscriptionIndex;

// One joined "realtime:<name>" topic of a socket: the token its changes are checked with, its
// postgres_changes subscriptions (registered in the index for as long as the channel lives), and
// a timer that reports when the token expires.
class RealtimeChannel : public QObject {
    Q_OBJECT
public:
    RealtimeChannel(RealtimeSocket &socket, SubscriptionIndex &index, QString topic, QJsonValue joinRef,
                    RealtimeToken token);
    ~RealtimeChannel() override;

    const QString &topic() const { return m_topic; }
    QString name() const; // the topic without "realtime:"
    const QJsonValue &joinRef() const { return m_joinRef; }
    const RealtimeToken &token() const { return m_token; }
    const QByteArray &claimsJson() const { return m_claimsJson; }
    void setToken(RealtimeToken token);

    void subscribe(std::vector<std::unique_ptr<Subscription>> subscriptions);
    bool hasSubscriptions() const { return !m_subscriptions.empty(); }

    // A message of the channel's own (join_ref set, ref null), e.g. "system" or "phx_close".
    void push(const QString &event, const QJsonObject &payload);
    void sendChange(const QJsonArray &ids, const QJsonObject &data);

Q_SIGNALS:
    void tokenExpired(qint64 secondsAgo);

private:
    void armExpiry();

    RealtimeSocket &m_socket;
    SubscriptionIndex &m_index;
    QString m_topic;
    QJsonValue m_joinRef;
    RealtimeToken m_token;
    QByteArray m_claimsJson;
    std::vector<std::unique_ptr<Subscription>> m_subscriptions;
    QTimer m_expiry;
};

} // namespace plimzet::server
