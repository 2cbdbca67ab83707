#pragma once

#include "supabase/EventStream.h"
#include "supabase/Notifier.h"
#include "supabase/realtime/ChannelHost.h"
#include "supabase/realtime/ChannelState.h"
#include "supabase/realtime/PhoenixMessage.h"
#include "supabase/realtime/PostgresChangeEvent.h"
#include "supabase/realtime/RetryTimer.h"

#include <QCoroTask>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <memory>
#include <vector>

namespace supabase {

// A channel "realtime:<name>", made by a RealtimeClient (its ChannelHost). Register listeners,
// then subscribe(). After a dropped connection the client re-joins it with the same listeners;
// events keep arriving on the same streams. A server error on the channel (phx_error, or no reply
// to a re-join) makes it join again after 1, 2, 5, 10, 10… s. The channel ends, and every listener
// stream with it, when the server closes it (phx_close: it is Closed and the client forgets it),
// when the server refuses a join (also a re-join after a reconnection, say with an expired token),
// and on removeChannel() or the client's end. It never comes back by itself after that: a
// consumer that still wants the subscription sees its streams end and makes a new channel.
class RealtimeChannel : public QObject {
    Q_OBJECT
public:
    RealtimeChannel(ChannelHost *host, QString name);
    ~RealtimeChannel() override;

    const QString &name() const { return m_name; }
    QString topic() const { return QStringLiteral("realtime:") + m_name; }
    ChannelState state() const { return m_state; }
    // Why the server ended the channel or refused its last join; empty otherwise.
    const QString &lastError() const { return m_joinError; }

    // A postgres_changes listener: event "INSERT", "UPDATE", "DELETE" or "*"; filter like
    // "to_user=eq.<uuid>" (empty: none). Only before subscribe().
    std::shared_ptr<EventStream<PostgresChangeEvent>> onPostgresChanges(const QString &event,
                                                                        const QString &schema,
                                                                        const QString &table,
                                                                        const QString &filter = {});
    std::shared_ptr<EventStream<PostgresChangeEvent>> onInsert(const QString &schema, const QString &table,
                                                               const QString &filter = {});

    // Joins (connecting the socket if needed) with the client's newest token and waits for the
    // server's reply; checks that the server echoed every listener in order and keeps their ids.
    // Returns at once when already joined with every listener. Throws RealtimeError on an error
    // reply or a mismatch (the channel then stays closed until the next subscribe()), or when no
    // reply came within the timeout (the channel keeps trying).
    QCoro::Task<void> subscribe();

    // Closes every listener stream: their consumers see the end.
    void closeStreams();

    // Called by the host only.
    void handleMessage(ChannelKey, const PhoenixMessage &message);
    void handleSocketOpened(ChannelKey);
    void handleSocketClosed(ChannelKey);
    // Sends the token to the server when the channel is joined and the server has another one;
    // a token set while joining is sent as soon as the join succeeds.
    void pushAccessToken(ChannelKey, const QString &token);
    // phx_leave, waiting for the reply up to the timeout.
    QCoro::Task<void> leave(ChannelKey);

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
    void scheduleRejoin();
    void sendAccessToken(const QString &token);
    bool joinedWithEveryListener() const;
    QJsonObject joinPayload() const;
    void setState(ChannelState state);
    void handleJoinReply(const QJsonObject &payload);
    void dispatchChange(const QJsonObject &payload);

    QPointer<ChannelHost> m_host;
    QString m_name;
    ChannelState m_state = ChannelState::Closed;
    bool m_wantJoined = false;
    // Left for good (removeChannel): a subscribe() still on its way must not join.
    bool m_removed = false;
    std::optional<QString> m_joinRef;
    std::optional<QString> m_leaveRef;
    // The token the current join carried, and the one the server holds once joined.
    QString m_joinToken;
    std::optional<QString> m_serverToken;
    QTimer m_joinTimer;
    RetryTimer m_rejoin;
    QString m_joinError;
    std::vector<Binding> m_bindings;
    Notifier m_joinNotifier;
    Notifier m_leaveNotifier;
};

} // namespace supabase
