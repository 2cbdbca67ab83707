#pragma once

#include "supabase/realtime/PhoenixMessage.h"
#include "supabase/realtime/RealtimeChannel.h"
#include "supabase/realtime/RealtimeOptions.h"

#include <QCoroTask>
#include <QObject>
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
// that was joined is joined again. Lives on the thread that created it.
class RealtimeClient : public QObject {
    Q_OBJECT
public:
    // endpoint is "<project>/realtime/v1" (http(s) or ws(s)).
    RealtimeClient(QUrl endpoint, QString apiKey, RealtimeOptions options = {}, QObject *parent = nullptr);
    ~RealtimeClient() override;

    // The WebSocket address: ws(s)://…/realtime/v1/websocket?apikey=<key>&vsn=<vsn>.
    QUrl socketUrl() const;
    const RealtimeOptions &options() const { return m_options; }

    // A new channel "realtime:<name>" (kept until removeChannel).
    std::shared_ptr<RealtimeChannel> channel(const QString &name);
    // Leaves the channel (phx_leave, waiting for the reply up to the timeout), closes its
    // listener streams and forgets it. Disconnects when no channel is left.
    QCoro::Task<void> removeChannel(std::shared_ptr<RealtimeChannel> channel);
    QCoro::Task<void> removeAllChannels();
    std::vector<std::shared_ptr<RealtimeChannel>> channels() const { return m_channels; }

    // The token sent in joins and pushed (event "access_token") to every joined channel when it
    // changes; nothing means the API key.
    void setAuth(std::optional<QString> accessToken);
    QString accessToken() const;

    void connectSocket();
    void disconnectSocket();
    bool isConnected() const;

    // Used by channels.
    QString makeRef();
    void send(const PhoenixMessage &message);

signals:
    void opened();
    void closed();

private:
    void handleConnected();
    void handleDisconnected();
    void handleText(const QString &frame);
    void sendHeartbeat();
    void scheduleReconnect();

    QUrl m_endpoint;
    QString m_apiKey;
    RealtimeOptions m_options;
    std::optional<QString> m_accessToken;
    std::unique_ptr<QWebSocket> m_socket;
    std::vector<std::shared_ptr<RealtimeChannel>> m_channels;
    QTimer m_heartbeatTimer;
    QTimer m_reconnectTimer;
    std::optional<QString> m_pendingHeartbeat;
    int m_reconnectAttempt = 0;
    bool m_wantConnected = false;
    bool m_open = false;
    quint64 m_ref = 0;
};

} // namespace supabase
