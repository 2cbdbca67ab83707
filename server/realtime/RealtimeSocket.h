#pragma once

#include "PhoenixMessage.h"
#include "RealtimeContext.h"
#include "RealtimeToken.h"

#include <QCoroTask>
#include <QJsonArray>
#include <QList>
#include <QObject>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace plimzet::server {

class RealtimeChannel;
class WebSocketConnection;
struct HttpRequest;
struct Subscription;

// One client connection at /realtime/v1/websocket. Frames are handled one at a time in arrival
// order: heartbeats, phx_join with postgres_changes, access_token updates and phx_leave. A join
// whose token names a user or session that no longer exists is refused.
// Binary frames (broadcasts) and frames that are not Phoenix messages are ignored.
class RealtimeSocket : public QObject {
    Q_OBJECT
public:
    // Takes ownership of the upgraded socket; of its upgrade request it keeps nothing. Without a
    // valid API key (apikey parameter or x-api-key header) or with an unsupported vsn the socket
    // is closed at once with the reason.
    RealtimeSocket(WebSocketConnection *socket, const HttpRequest &upgrade, RealtimeContext context,
                   QObject *parent);
    ~RealtimeSocket() override;

    void send(const PhoenixMessage &message);
    // Closes the connection with 1001 (going away): the server is shutting down.
    void goAway();
    bool isConnected() const;
    int channels() const { return static_cast<int>(m_channels.size()); } // joined, not left
    // The channel's token expired that long ago: the client is told and the channel closed.
    void tokenExpired(const QString &topic, qint64 secondsAgo);
    // The account of that user was deleted: each channel joined with one of its tokens is told and
    // closed (a join with such a token is refused, so the client cannot come back).
    void userDeleted(const QString &userId);

private:
    void receive(const QByteArray &frame);
    QCoro::Task<void> drain();
    QCoro::Task<void> handle(PhoenixMessage message);
    QCoro::Task<void> join(PhoenixMessage message);
    // Checks a join's postgres_changes against the catalog as the token's role; throws
    // std::exception whose message is the reason of the error reply.
    QCoro::Task<std::vector<std::unique_ptr<Subscription>>>
    subscriptionsFor(QJsonArray configs, std::shared_ptr<const RealtimeToken> token);
    void leave(const PhoenixMessage &message);
    void updateToken(RealtimeChannel &channel, const PhoenixMessage &message);
    void closeChannel(const QString &topic); // sends phx_close and drops the channel
    RealtimeChannel *channel(const QString &topic) const;

    WebSocketConnection *m_socket;
    RealtimeContext m_context;
    std::shared_ptr<const RealtimeToken> m_key;
    std::optional<PhoenixMessage::Format> m_format; // none: answer in the format the client writes
    std::map<QString, std::unique_ptr<RealtimeChannel>> m_channels;
    QList<QByteArray> m_incoming; // empty without an allocation while idle, unlike a deque
    bool m_draining = false;
};

} // namespace plimzet::server
