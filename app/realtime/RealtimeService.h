#pragma once

#include "realtime/DeliveryMark.h"
#include "realtime/RealtimeHandler.h"
#include "realtime/RecentIds.h"
#include "supabase/Notifier.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <chrono>
#include <memory>
#include <optional>

namespace supabase {
class RealtimeChannel;
struct PostgresChangeEvent;
template <typename T> class EventStream;
} // namespace supabase

namespace plimzet {

// The one realtime subscription of the signed-in user: channel "plimzets:to:<uid>" with insertion
// listeners on "plimzets" and "friend_requests" filtered to to_user = uid, and on "friendships"
// filtered to either side being uid (a request of the user's accepted: the lists reload at once).
//
// It owns the subscription's whole life between start() and stop(): when the channel ends (the
// server closed it, say because its token expired while the machine slept, or refused a join or
// re-join) or a join fails, it makes a new channel after 1, 2, 5, 10, 30, 30… s, or at once on
// retryNow() (a token refresh, the network back, a wake-up); each join takes the newest token. A
// dropped connection is the client library's: it re-joins the same channel by itself.
//
// After every join it catches up: the plimzets sent to the user since the last one this account
// handled (a DeliveryMark, kept across runs) are read and handed over in one handleCaughtUp(),
// repeated later while the read fails. Live and caught-up plimzets are merged by id, so none is
// handed over twice, and handed over one at a time (each awaited before the next). A plimzet row
// that does not decode is dropped. start() and stop() return at once (leave() is stop() that can
// be awaited); start() does nothing while running or when nobody is signed in. Main thread only.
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
    // A retry waiting out its delay starts now (no effect otherwise).
    void retryNow();

    bool isRunning() const { return m_generation.has_value(); }
    // Whether the current channel is joined: what the user's plimzets arrive through.
    bool isJoined() const { return m_joined; }
    // The channel's name while running ("plimzets:to:<uid>"), else empty.
    QString channelName() const;
    // Delays between attempts to subscribe again; tests shorten them.
    void setRetryDelays(QList<std::chrono::milliseconds> delays) { m_retryDelays = std::move(delays); }

signals:
    // A subscription attempt ended, successfully or not.
    void subscribeFinished(bool ok);
    void joinedChanged(bool joined);
    // A catch-up read ended (ok false when the read failed and will be tried again).
    void caughtUp(bool ok);

private:
    using Stream = supabase::EventStream<supabase::PostgresChangeEvent>;

    QCoro::Task<void> run(QString uid, quint64 generation);
    QCoro::Task<void> listenForPlimzets(std::shared_ptr<Stream> stream, quint64 generation);
    QCoro::Task<void> listenForRequests(std::shared_ptr<Stream> stream, quint64 generation);
    // The user's new blocks (or mutes): each is handed over as it arrives, before any later event.
    QCoro::Task<void> listenForFilter(std::shared_ptr<Stream> stream, quint64 generation, bool blocks);
    QCoro::Task<void> listenForFriendships(std::shared_ptr<Stream> stream, quint64 generation);
    QCoro::Task<void> catchUp(quint64 generation);
    QCoro::Task<bool> readMissed(quint64 generation);
    QCoro::Task<void> lockHandling();
    void unlockHandling();
    bool current(quint64 generation) const { return m_generation == generation; }
    void setJoined(bool joined);
    void watchChannel(const std::shared_ptr<supabase::RealtimeChannel> &channel, quint64 generation);
    // The handler, while this subscription is the current one and the handler still exists.
    RealtimeHandler *handlerFor(quint64 generation) const;

    QPointer<QObject> m_handlerObject;
    RealtimeHandler *m_handler;
    std::optional<quint64> m_generation;
    quint64 m_nextGeneration = 1;
    std::shared_ptr<supabase::RealtimeChannel> m_channel;
    // The account's mark, kept across subscriptions of that account so that a handling that ends
    // after stop() still records into the one copy.
    std::shared_ptr<DeliveryMark> m_mark;
    RecentIds m_delivered;
    bool m_joined = false;
    // Joins of this generation so far: the first catch-up is not a resumption.
    int m_joins = 0;
    std::optional<quint64> m_catchingUp;
    bool m_catchUpAgain = false;
    bool m_handling = false;
    supabase::Notifier m_handlingDone;
    supabase::Notifier m_wake;
    QList<std::chrono::milliseconds> m_retryDelays;
};

} // namespace plimzet
