/*
 * Keeps one realtime channel subscribed for the signed-in user and feeds its inserts, plus
 * plimzets missed between joins, to a RealtimeHandler. start() assigns a fresh generation number
 * and launches run(), a loop that builds the channel, subscribes and runs six listeners until
 * their streams end, then retries after a growing delay. stop() clears the generation, so each
 * coroutine finds itself stale at its next check and returns. Each join starts catchUp(), which
 * reads missed rows through PlimzetService. Live plimzets and caught-up batches share a handling
 * lock, m_delivered and the DeliveryMark, so that a plimzet is not handed over twice.
 */
#include "realtime/RealtimeService.h"

#include "async/StartTask.h"
#include "backend/ErrorMessage.h"
#include "backend/PlimzetService.h"
#include "backend/SupabaseClient.h"
#include "records/DecodingError.h"
#include "records/Timestamp.h"
#include "supabase/EventStream.h"
#include "supabase/realtime/PostgresChangeEvent.h"
#include "supabase/realtime/RealtimeChannel.h"

#include <QLoggingCategory>
#include <QSet>
#include <algorithm>

Q_LOGGING_CATEGORY(lcRealtimeService, "plimzet.realtime")

namespace plimzet {

namespace {

using namespace std::chrono_literals;

// The notification text posted for each inserted friend request.
const QString friendRequestTitle = QStringLiteral("New friend request");
const QString friendRequestBody = QStringLiteral("Someone wants to be your Plimzet friend.");

// Rows read per catch-up request, and requests at most per catch-up: a longer absence is
// caught up in part now and in part at the next join.
constexpr int catchUpPage = 200;
constexpr int catchUpPages = 20;

// Picks the delay for the number of failures so far, the last delay repeating. With {1s, 2s, 5s,
// 10s, 30s}, failures 0 gives 1s, 3 gives 10s and 7 gives 30s; an empty list gives one second.
std::chrono::milliseconds delayAt(const QList<std::chrono::milliseconds> &delays, int failures) {
    if (delays.isEmpty())
        return 1s;
    return delays.at(std::min<qsizetype>(failures, delays.size() - 1));
}

} // namespace

// handlerFor() returns m_handler only while m_handlerObject is set.
RealtimeService::RealtimeService(QObject *handlerObject, RealtimeHandler *handler, QObject *parent)
    : QObject(parent), m_handlerObject(handlerObject),
      m_handler(handler), m_retryDelays{1s, 2s, 5s, 10s, 30s} {}

// The same path as stop(): the generation clears and the channel's removal begins.
RealtimeService::~RealtimeService() {
    stop();
}

// Empty whenever no channel exists, including between attempts.
QString RealtimeService::channelName() const {
    return m_channel ? m_channel->name() : QString();
}

// A set m_generation means a run is already going, so a second start() does nothing; without a
// user id it does nothing either.
void RealtimeService::start() {
    if (m_generation)
        return;
    const std::optional<QString> uid = currentUserId();
    if (!uid)
        return;
    // Generations only grow, so a coroutine left from an earlier start() compares unequal and
    // stops at its next check.
    const quint64 generation = m_nextGeneration++;
    m_generation = generation;
    // m_delivered spans a single start(); the DeliveryMark carries handled ids across starts and
    // processes.
    m_delivered.clear();
    // The mark is kept when the same user starts again and built anew from QSettings for another
    // user.
    if (!m_mark || m_mark->userId() != *uid)
        m_mark = std::make_shared<DeliveryMark>(*uid);
    // Counts the joins of this start(), so readMissed() can tell the first join from a resumed
    // one.
    m_joins = 0;
    // The first channel exists before the first suspension, so stop() always finds it.
    startTask(this, run(*uid, generation));
}

void RealtimeService::stop() {
    startTask(this, leave());
}

// Cuts short any wait on m_wake, whether the retry delay in run() or the one in catchUp().
void RealtimeService::retryNow() {
    m_wake.notifyAll();
}

// Clearing the generation first makes each running loop stale, and the notify wakes those sleeping
// on m_wake so they see it.
QCoro::Task<void> RealtimeService::leave() {
    m_generation.reset();
    setJoined(false);
    m_wake.notifyAll();
    // Taking the channel also clears m_channel, so watchChannel() ignores any later state change
    // of it.
    std::shared_ptr<supabase::RealtimeChannel> channel = std::exchange(m_channel, nullptr);
    if (!channel)
        co_return;
    // Removing the channel closes its streams, which ends both listeners at their next wait.
    try {
        co_await supabaseClient().removeChannel(std::move(channel));
    } catch (const std::exception &) {
        // The channel is gone from this side whatever the server answered.
    }
}

// Emits only on an actual change.
void RealtimeService::setJoined(bool joined) {
    if (joined == m_joined)
        return;
    m_joined = joined;
    emit joinedChanged(joined);
}

// Null once the generation is stale or the handler's object is gone, so callers skip handing
// anything over.
RealtimeHandler *RealtimeService::handlerFor(quint64 generation) const {
    if (!current(generation) || !m_handlerObject)
        return nullptr;
    return m_handler;
}

// Follows the channel's state: Joined sets joined and starts a catch-up, and any other state
// clears joined. Changes from an older channel or generation are ignored.
void RealtimeService::watchChannel(const std::shared_ptr<supabase::RealtimeChannel> &channel,
                                   quint64 generation) {
    const supabase::RealtimeChannel *watched = channel.get();
    connect(watched, &supabase::RealtimeChannel::stateChanged, this,
            [this, watched, generation](supabase::ChannelState state) {
                if (!current(generation) || m_channel.get() != watched)
                    return;
                const bool joined = state == supabase::ChannelState::Joined;
                setJoined(joined);
                // Every join, also the client's own after a reconnection, is followed by a
                // catch-up: whatever was sent meanwhile arrived on no channel.
                if (joined) {
                    ++m_joins;
                    startTask(this, catchUp(generation));
                }
            });
}

// Each pass builds a fresh channel named "plimzets:to:<uid>", registers its six insert streams,
// subscribes, and once the channel ends removes it and waits. `self` is checked after each
// suspension, since this object may be destroyed meanwhile.
QCoro::Task<void> RealtimeService::run(QString uid, quint64 generation) {
    QPointer<RealtimeService> self(this);
    const QString name = QStringLiteral("plimzets:to:") + uid;
    const QString filter = QStringLiteral("to_user=eq.") + uid;
    const QString ownFilter = QStringLiteral("user_id=eq.") + uid;
    // Counts consecutive failed passes; a successful subscribe resets it, so the next retry waits
    // the first delay.
    int failures = 0;
    while (self && self->current(generation)) {
        std::shared_ptr<supabase::RealtimeChannel> channel = supabaseClient().channel(name);
        auto plimzets = channel->onInsert(QStringLiteral("public"), QStringLiteral("plimzets"), filter);
        auto requests =
            channel->onInsert(QStringLiteral("public"), QStringLiteral("friend_requests"), filter);
        auto blocks = channel->onInsert(QStringLiteral("public"), QStringLiteral("blocks"), ownFilter);
        auto mutes = channel->onInsert(QStringLiteral("public"), QStringLiteral("mutes"), ownFilter);
        // A friendship row holds the two ids in order, so the user may be on either side.
        auto friendshipsA = channel->onInsert(QStringLiteral("public"), QStringLiteral("friendships"),
                                              QStringLiteral("user_id_a=eq.") + uid);
        auto friendshipsB = channel->onInsert(QStringLiteral("public"), QStringLiteral("friendships"),
                                              QStringLiteral("user_id_b=eq.") + uid);
        self->m_channel = channel;
        // Watched before subscribe() is awaited, so the Joined state that subscribing brings is
        // seen.
        self->watchChannel(channel, generation);
        bool ok = true;
        try {
            co_await channel->subscribe();
        } catch (const std::exception &error) {
            ok = false;
            // A failure after stop() is expected and goes unlogged.
            if (self && self->current(generation))
                qCInfo(lcRealtimeService).noquote() << "subscription failed:" << errorMessage(error);
        }
        if (!self || !self->current(generation))
            co_return;
        // Reported for each subscription attempt, successful or not.
        emit self->subscribeFinished(ok);
        if (ok) {
            failures = 0;
            // The six listeners start together and run concurrently. Awaiting them in order only
            // waits until all have ended, which happens when the channel's streams close.
            auto plimzetListener = self->listenForPlimzets(std::move(plimzets), generation);
            auto requestListener = self->listenForRequests(std::move(requests), generation);
            auto blockListener = self->listenForFilter(std::move(blocks), generation, true);
            auto muteListener = self->listenForFilter(std::move(mutes), generation, false);
            auto friendshipListenerA = self->listenForFriendships(std::move(friendshipsA), generation);
            auto friendshipListenerB = self->listenForFriendships(std::move(friendshipsB), generation);
            co_await plimzetListener;
            co_await requestListener;
            co_await blockListener;
            co_await muteListener;
            co_await friendshipListenerA;
            co_await friendshipListenerB;
            if (!self || !self->current(generation))
                co_return;
            // The streams ended without stop(): the server closed the channel or refused a re-join.
            qCInfo(lcRealtimeService).noquote() << "the channel ended:" << channel->lastError();
        }
        // Reached both after a failed subscribe and after the streams ended; the channel is
        // dropped and removed before the retry.
        self->setJoined(false);
        self->m_channel.reset();
        try {
            co_await supabaseClient().removeChannel(channel);
        } catch (const std::exception &) {
        }
        if (!self || !self->current(generation))
            co_return;
        // After a failed subscribe the delay grows: the first failure waits 1s, the second 2s, the
        // third 5s.
        const std::chrono::milliseconds delay = delayAt(self->m_retryDelays, failures++);
        qCInfo(lcRealtimeService) << "subscribing again in" << delay.count() << "ms";
        // retryNow() or stop() ends this wait early.
        co_await self->m_wake.wait(delay);
    }
}

// A cooperative lock around handing over plimzets. It loops because another waiter woken by the
// same notify may take the lock first. Each caller that gets the lock with the object alive must
// call unlockHandling() on every path.
QCoro::Task<void> RealtimeService::lockHandling() {
    QPointer<RealtimeService> self(this);
    while (self && self->m_handling)
        co_await self->m_handlingDone.wait();
    if (self)
        self->m_handling = true;
}

// Wakes all waiters; one takes the lock and the rest wait again.
void RealtimeService::unlockHandling() {
    m_handling = false;
    m_handlingDone.notifyAll();
}

// Hands each live plimzet to the handler once, under the handling lock, so it never overlaps a
// catch-up batch or another plimzet.
QCoro::Task<void> RealtimeService::listenForPlimzets(std::shared_ptr<Stream> stream, quint64 generation) {
    QPointer<RealtimeService> self(this);
    for (;;) {
        auto pending = stream->next();
        std::optional<supabase::PostgresChangeEvent> event = co_await pending;
        // An empty event means the stream closed, which ends this listener.
        if (!event || !self || !self->current(generation))
            co_return;
        std::optional<Plimzet> plimzet;
        // A record that does not decode is skipped without taking the lock.
        try {
            plimzet = Plimzet::fromJson(event->record);
        } catch (const DecodingError &) {
            continue;
        }
        co_await self->lockHandling();
        if (!self)
            co_return;
        if (!self->current(generation)) {
            self->unlockHandling();
            co_return;
        }
        // Skipped when it was already delivered in this start() or is remembered as handled by the
        // mark.
        if (self->m_delivered.contains(plimzet->id) || self->m_mark->handled(plimzet->id)) {
            self->unlockHandling();
            continue;
        }
        // Marked before the handler runs, so the catch-up that takes the lock next drops it from
        // its batch.
        self->m_delivered.insert(plimzet->id);
        // The mark is held by its own pointer, so the record lands even if this object is
        // destroyed while the handler runs.
        const std::shared_ptr<DeliveryMark> mark = self->m_mark;
        if (RealtimeHandler *handler = self->handlerFor(generation))
            co_await handler->handleIncomingPlimzet(*plimzet);
        // Noted once handled, also when the subscription stopped meanwhile: a crash in between
        // shows it again rather than losing it.
        mark->record(*plimzet);
        // The lock lived in the destroyed object, so there is nothing to release.
        if (!self)
            co_return;
        self->unlockHandling();
    }
}

// For each inserted friend request, refreshes friends and requests, then posts a notification
// about that request.
QCoro::Task<void> RealtimeService::listenForRequests(std::shared_ptr<Stream> stream, quint64 generation) {
    QPointer<RealtimeService> self(this);
    for (;;) {
        auto pending = stream->next();
        std::optional<supabase::PostgresChangeEvent> event = co_await pending;
        if (!event || !self || !self->current(generation))
            co_return;
        RealtimeHandler *handler = self->handlerFor(generation);
        if (!handler)
            continue;
        // Watched across the refresh, so a handler destroyed during it gets no notification call.
        QPointer<QObject> handlerObject = self->m_handlerObject;
        co_await handler->runRefreshFriendsAndRequests();
        if (!handlerObject)
            continue;
        // A request id 42 gives the topic "friend-request:42".
        const QString requestId = event->record.value(QStringLiteral("id")).toString();
        co_await handler->postNotification(friendRequestTitle, friendRequestBody,
                                           QStringLiteral("friend-request:") + requestId);
    }
}

// An insert on either side of a friendship only triggers a refresh; both friendship streams run
// this code.
QCoro::Task<void> RealtimeService::listenForFriendships(std::shared_ptr<Stream> stream, quint64 generation) {
    QPointer<RealtimeService> self(this);
    for (;;) {
        auto pending = stream->next();
        std::optional<supabase::PostgresChangeEvent> event = co_await pending;
        if (!event || !self || !self->current(generation))
            co_return;
        if (RealtimeHandler *handler = self->handlerFor(generation))
            co_await handler->runRefreshFriendsAndRequests();
    }
}

// Shared by the block and mute streams; `blocks` picks both the column read and the handler call.
QCoro::Task<void> RealtimeService::listenForFilter(std::shared_ptr<Stream> stream, quint64 generation,
                                                   bool blocks) {
    QPointer<RealtimeService> self(this);
    const QString column = blocks ? QStringLiteral("blocked") : QStringLiteral("muted_user");
    for (;;) {
        auto pending = stream->next();
        std::optional<supabase::PostgresChangeEvent> event = co_await pending;
        if (!event || !self || !self->current(generation))
            co_return;
        // A record with an empty or missing column is ignored.
        const QString userId = event->record.value(column).toString();
        RealtimeHandler *handler = self->handlerFor(generation);
        if (!handler || userId.isEmpty())
            continue;
        if (blocks)
            handler->blockAdded(userId);
        else
            handler->muteAdded(userId);
    }
}

// Retries failed reads with the subscription back-off while joined, and reads once more after a
// success when another join arrived meanwhile.
QCoro::Task<void> RealtimeService::catchUp(quint64 generation) {
    // One catch-up at a time per subscription; a join while one runs makes it read once more.
    if (m_catchingUp == generation) {
        m_catchUpAgain = true;
        co_return;
    }
    QPointer<RealtimeService> self(this);
    m_catchingUp = generation;
    int failures = 0;
    for (;;) {
        // Cleared before each read, so only joins during this read cause another.
        self->m_catchUpAgain = false;
        const bool ok = co_await self->readMissed(generation);
        if (!self)
            co_return;
        // A stale generation leaves without emitting; m_catchingUp is then released below when it
        // still names this generation.
        if (!self->current(generation))
            break;
        // Emitted for each read attempt of the current generation.
        emit self->caughtUp(ok);
        if (ok) {
            failures = 0;
            if (!self->m_catchUpAgain)
                break;
            continue;
        }
        // The read failed (the database may be down while the socket is up): try again while
        // joined; a later join catches up anyway.
        if (!self->m_joined)
            break;
        co_await self->m_wake.wait(delayAt(self->m_retryDelays, failures++));
        if (!self)
            co_return;
        if (!self->current(generation) || !self->m_joined)
            break;
    }
    // Cleared only when it still names this generation, leaving a newer catch-up's claim alone.
    if (self->m_catchingUp == generation)
        self->m_catchingUp.reset();
}

// True once the read batch has been handed over and recorded; false on a read error or a stale
// generation.
QCoro::Task<bool> RealtimeService::readMissed(quint64 generation) {
    QPointer<RealtimeService> self(this);
    // The first join of a start() leaves m_joins at 1; each later join gives resumed true.
    const bool resumed = m_joins > 1;
    QList<Plimzet> missed;
    std::optional<Plimzet> newest;
    // Without a mark, only the newest received row is fetched; startAt() then records it as seen,
    // so older rows are never replayed.
    const bool known = m_mark->known();
    try {
        if (!known) {
            const QList<Plimzet> rows = co_await PlimzetService::listReceived(std::nullopt, 1);
            if (!rows.isEmpty())
                newest = rows.first();
        } else {
            std::optional<QString> from = self->m_mark->fetchFrom();
            QSet<QString> taken;
            // At most 20 pages of 200 rows, so 4000 rows per catch-up. Each page starts at the
            // created_at of the previous page's last row.
            for (int page = 0; page < catchUpPages; ++page) {
                const QList<Plimzet> rows = co_await PlimzetService::listReceived(from, catchUpPage);
                if (!self || !self->current(generation))
                    co_return false;
                for (const Plimzet &row : rows) {
                    // Pages overlap at their boundary instant: a row read twice is taken once.
                    if (!taken.contains(row.id) && !self->m_delivered.contains(row.id) &&
                        !self->m_mark->handled(row.id)) {
                        taken.insert(row.id);
                        missed.append(row);
                    }
                }
                // A short page means no more rows are there.
                if (rows.size() < catchUpPage)
                    break;
                // The last row's time is formatted the way `from` was, so it compares equal when
                // paging makes no progress.
                const std::optional<QDateTime> last = Timestamp::parse(rows.last().created_at);
                const std::optional<QString> next =
                    last ? std::optional(Timestamp::format(*last)) : std::nullopt;
                // A page of rows all made at one instant cannot be paged by time: the rest waits.
                if (!next || next == from)
                    break;
                from = next;
            }
        }
    } catch (const std::exception &error) {
        qCInfo(lcRealtimeService).noquote() << "catching up failed:" << errorMessage(error);
        co_return false;
    }
    // Also covers the unknown-mark branch, which has no check of its own after its read.
    if (!self || !self->current(generation))
        co_return false;

    // Taken so the batch is handed over under the same lock as live plimzets and the two never
    // interleave.
    co_await self->lockHandling();
    if (!self)
        co_return false;
    if (!self->current(generation)) {
        self->unlockHandling();
        co_return false;
    }
    // The mark starts only after a successful read and under the lock, so a failed read leaves it
    // unknown for the next catch-up.
    if (!known)
        self->m_mark->startAt(newest);
    // Live plimzets handled while this read was on its way are not handed over again.
    missed.removeIf([&](const Plimzet &row) { return self->m_delivered.contains(row.id); });
    // Marked so live copies that arrive later are skipped.
    for (const Plimzet &row : missed)
        self->m_delivered.insert(row.id);
    if (!missed.isEmpty())
        qCInfo(lcRealtimeService) << "caught up" << missed.size() << "plimzets";
    RealtimeHandler *handler = self->handlerFor(generation);
    const std::shared_ptr<DeliveryMark> mark = self->m_mark;
    // A first join with nothing missed calls no handler; a resumed join calls it even with an
    // empty list, since friend requests may have been missed.
    if (handler && (resumed || !missed.isEmpty()))
        co_await handler->handleCaughtUp(missed, resumed);
    // Goes through the pointer saved above, so the batch is recorded even if this object was
    // destroyed while the handler ran.
    mark->record(missed);
    // With the object gone, the lock went with it.
    if (!self)
        co_return false;
    self->unlockHandling();
    co_return true;
}

} // namespace plimzet
