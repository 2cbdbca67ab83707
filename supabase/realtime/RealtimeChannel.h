#pragma once

#include "supabase/EventStream.h"
#include "supabase/Notifier.h"
#include "supabase/realtime/ChannelState.h"
#include "supabase/realtime/PhoenixMessage.h"
#include "supabase/realtime/PostgresChangeEvent.h"

#include <QCoroTask>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <memory>
#include <vector>

namespace supabase {

class RealtimeClient;

// A channel "realtime:<name>". Register listeners, then subscribe(). After a dropped connection
// the client re-joins it with the same listeners; events keep arriving on the same streams.
// removeChannel() (or the client's end) closes every listener stream.
class RealtimeChannel : public QObject {
    Q_OBJECT
public:
    RealtimeChannel(RealtimeClient *client, QString name);
    ~RealtimeChannel() override;

    const QString &name() const { return m_name; }
    QString topic() const { return QStringLiteral("realtime:") + m_name; }
    ChannelState state() const { return m_state; }

    // A postgres_changes listener: event "INSERT", "UPDATE", "DELETE" or "*"; filter like
    // "to_user=eq.<uuid>" (empty: none). Only before subscribe().
    std::shared_ptr<EventStream<PostgresChangeEvent>> onPostgresChanges(const QString &event,
                                                                        const QString &schema,
                                                                        const QString &table,
                                                                        const QString &filter = {});
    std::shared_ptr<EventStream<PostgresChangeEvent>> onInsert(const QString &schema, const QString &table,
                                                               const QString &filter = {});

    // Joins (connecting the socket if needed) and waits for the server's reply; checks that the
    // server echoed every listener in order and keeps their ids. Throws RealtimeError on an
    // error reply, a mismatch, or no reply within the timeout.
    QCoro::Task<void> subscribe();

    // Used by RealtimeClient.
    void handleMessage(const PhoenixMessage &message);
    void handleSocketOpened();
    void handleSocketClosed();
    void pushAccessToken(const QString &token);
    QCoro::Task<void> leave();
    void closeStreams();

signals:
    void stateChanged(supabase::ChannelState state);
    // The reply to the current join arrived (ok or not).
    void joinReplied();
    // The reply to phx_leave arrived.
    void leaveReplied();

private:
    struct Binding {
        QString event;
        QString schema;
        QString table;
        QString filter;
        std::optional<qint64> id;
        std::shared_ptr<EventStream<PostgresChangeEvent>> stream;
    };

    void sendJoin();
    QJsonObject joinPayload() const;
    void setState(ChannelState state);
    void handleJoinReply(const QJsonObject &payload);
    void dispatchChange(const QJsonObject &payload);

    QPointer<RealtimeClient> m_client;
    QString m_name;
    ChannelState m_state = ChannelState::Closed;
    bool m_wantJoined = false;
    std::optional<QString> m_joinRef;
    std::optional<QString> m_leaveRef;
    QString m_joinError;
    std::vector<Binding> m_bindings;
    Notifier m_joinNotifier;
    Notifier m_leaveNotifier;
};

} // namespace supabase
