#pragma once

#include "realtime/RealtimeHandler.h"
#include "realtime/RecentIds.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <memory>
#include <optional>

namespace supabase {
class RealtimeChannel;
struct PostgresChangeEvent;
template <typename T> class EventStream;
} // namespace supabase

namespace plimzet {

// The one realtime subscription of the signed-in user: channel "plimzets:to:<uid>" with insertion
// listeners on "plimzets" and "friend_requests" filtered to to_user = uid. Each listener hands its
// events to the handler strictly one after another (the next only after the handling ended); a
// plimzet row that does not decode is dropped and the next one handled. start() and stop() return
// at once (leave() is stop() that can be awaited); start() does nothing while a subscription is present or nobody is signed in; stop()
// ends the listeners and removes the channel. Reconnection after a dropped connection is the
// client library's: the same listeners go on receiving, and a plimzet delivered twice (by id) is
// handed over once. Lives on the main thread.
class RealtimeService : public QObject {
    Q_OBJECT
public:
    // `handlerObject` is the QObject behind `handler`; events are dropped once it is gone.
    RealtimeService(QObject *handlerObject, RealtimeHandler *handler, QObject *parent = nullptr);
    ~RealtimeService() override;

    void start();
    void stop();
    // As stop(), finishing when the server has acknowledged the leave (or the client gave up on
    // it): the program's last word on the channel before it exits.
    QCoro::Task<void> leave();

    bool isRunning() const { return m_generation.has_value(); }
    // The channel's name while running ("plimzets:to:<uid>"), else empty.
    QString channelName() const;

signals:
    // The channel's subscription ended, successfully or not (listeners are started either way).
    void subscribeFinished(bool ok);

private:
    using Stream = supabase::EventStream<supabase::PostgresChangeEvent>;

    QCoro::Task<void> listen(std::shared_ptr<supabase::RealtimeChannel> channel,
                             std::shared_ptr<Stream> plimzets, std::shared_ptr<Stream> requests,
                             quint64 generation);
    QCoro::Task<void> listenForPlimzets(std::shared_ptr<Stream> stream, quint64 generation);
    QCoro::Task<void> listenForRequests(std::shared_ptr<Stream> stream, quint64 generation);
    // The handler, while this subscription is the current one and the handler still exists.
    RealtimeHandler *handlerFor(quint64 generation) const;

    QPointer<QObject> m_handlerObject;
    RealtimeHandler *m_handler;
    std::optional<quint64> m_generation;
    quint64 m_nextGeneration = 1;
    std::shared_ptr<supabase::RealtimeChannel> m_channel;
    RecentIds m_delivered;
};

} // namespace plimzet
