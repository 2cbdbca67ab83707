#pragma once

#include "supabase/http/HttpClient.h"
#include "supabase/realtime/ChannelHost.h"
#include "supabase/realtime/PhoenixMessage.h"
#include "supabase/realtime/RealtimeChannel.h"
#include "supabase/realtime/RealtimeOptions.h"
#include "supabase/realtime/RetryTimer.h"

#include <QCoroTask>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <memory>
#include <optional>
#include <vector>

class QWebSocket;

namespace supabase {

// Phoenix-channel client over QWebSocket at <project>/realtime/v1/websocket?apikey=<key>&vsn=<vsn>.
// Sends a heartbeat every heartbeatInterval; when the previous one is still unanswered it drops
// the connection. A dropped connection is re-opened after 1, 2, 5, 10, 10… s and every channel
// that was joined is joined again. Lives on the thread that created it; it may be destroyed while
// a removeChannel() is still waiting for the server (the wait then ends at once).
class RealtimeClient : public ChannelHost {
    Q_OBJECT
public:
    // endpoint is "<project>/realtime/v1" (http(s) or ws(s)).
    RealtimeClient(QUrl endpoint, QString apiKey, RealtimeOptions options = {}, QObject *parent = nullptr);
    ~RealtimeClient() override;

    // The WebSocket address: ws(s)://…/realtime/v1/websocket?apikey=<key>&vsn=<vsn>.
    QUrl socketUrl() const;
    const RealtimeOptions &options() const override { return m_options; }

    // The channel "realtime:<name>": the one this client already has for that topic, or a new
    // one. It is kept until removeChannel, or until the server closes it (phx_close); after that
    // the same name gives a new channel.
    std::shared_ptr<RealtimeChannel> channel(const QString &name);
    // Forgets the channel at once (the same name now gives a new channel), leaves it (phx_leave,
    // waiting for the reply up to the timeout) and closes its listener streams. Disconnects when
    // no channel is left.
    QCoro::Task<void> removeChannel(std::shared_ptr<RealtimeChannel> channel);
    QCoro::Task<void> removeAllChannels();
    std::vector<std::shared_ptr<RealtimeChannel>> channels() const { return m_channels; }

    // The token sent in joins and pushed (event "access_token") to every joined channel when it
    // changes; nothing means the API key.
    void setAuth(std::optional<QString> accessToken);
    QString accessToken() const override;
    // Where the token comes from: awaited before every join (a subscribe, the re-joins after a
    // reconnection), so a join never carries a token older than the provider's. A provider
    // failure keeps the token set before.
    void setAccessTokenProvider(AccessTokenProvider provider);
    // Takes the provider's token now (nothing to do without a provider).
    QCoro::Task<void> refreshAuth() override;

    void connectSocket() override;
    void disconnectSocket();
    // The network came back: a connection waiting out its back-off is opened now. Nothing to do
    // while connected or when no connection is wanted.
    void reconnectNow();
    // After the machine slept: the open connection may be dead without knowing it (the server
    // dropped it meanwhile), so it is dropped and opened again at once, re-joining every channel.
    // Nothing to do when no connection is wanted.
    void restartConnection();
    bool isConnected() const override;

signals:
    void opened();
    void closed();

private:
    QString makeRef() override;
    void send(const PhoenixMessage &message) override;
    // As removeChannel does, but without leaving.
    void forgetChannel(const RealtimeChannel *channel) override;

    void handleConnected();
    void handleDisconnected();
    void handleText(const QString &frame);
    void sendHeartbeat();
    void joinChannels();
    QCoro::Task<void> authorizeAndJoin(quint64 connection);

    QUrl m_endpoint;
    QString m_apiKey;
    RealtimeOptions m_options;
    std::optional<QString> m_accessToken;
    std::unique_ptr<QWebSocket> m_socket;
    AccessTokenProvider m_tokenProvider;
    std::vector<std::shared_ptr<RealtimeChannel>> m_channels;
    // Removed channels still waiting for the reply to their phx_leave.
    std::vector<std::shared_ptr<RealtimeChannel>> m_leaving;
    QTimer m_heartbeatTimer;
    RetryTimer m_reconnect;
    std::optional<QString> m_pendingHeartbeat;
    bool m_wantConnected = false;
    bool m_open = false;
    quint64 m_ref = 0;
    // Counts socket openings, so that work begun for one connection stops after it dropped.
    quint64 m_connection = 0;
};

} // namespace supabase
