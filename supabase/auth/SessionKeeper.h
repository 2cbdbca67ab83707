#pragma once

#include "supabase/EventStream.h"
#include "supabase/Notifier.h"
#include "supabase/auth/AuthEvent.h"
#include "supabase/auth/Session.h"
#include "supabase/auth/SessionStorage.h"
#include "supabase/auth/User.h"

#include <QCoroTask>
#include <QMutex>
#include <QString>
#include <QTimer>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace supabase {

// Keeps the signed-in session of one AuthClient: the in-memory state, its copy in the session
// storage, the refresh (on demand and by timer, with back-off after temporary failures), the
// start-up from storage and the fan-out of auth events. It sends nothing itself: a refresh goes
// through the refresher it is given.
//
// Lives on the thread that created it; current() and currentUser() may be read from any thread.
// Coroutines running on their own (timer refresh, background start-up) hold it while they run;
// once detach() says the client is gone, they stop without touching the network and no change is
// reported any more.
//
// Order: events reach every subscriber in the order they happened; a subscriber's first event is
// INITIAL_SESSION, delivered once the start-up ended. A sign-in or sign-out replaces the session
// at once; work begun for the previous one (a refresh, a user fetch) then drops its answer, and
// an event made stale by a later change while storing is not sent. Storage writes run one at a
// time and the last change always wins there; storage failures are ignored (the in-memory
// session still works for this run).
class SessionKeeper : public std::enable_shared_from_this<SessionKeeper> {
public:
    // POST …/token?grant_type=refresh_token: the session the refresh token is exchanged for.
    using Refresher = std::function<QCoro::Task<Session>(QString refreshToken)>;

    // Refresh when fewer than this many seconds remain.
    static constexpr qint64 kExpiryMarginSeconds = 90;
    // The timer refreshes at most once per this many seconds when tokens live shorter than the
    // margin, and waits at most this long between retries of a failed refresh.
    static constexpr qint64 kRefreshTickSeconds = 30;

    SessionKeeper(QString storageKey, std::shared_ptr<SessionStorage> storage, bool persistSession,
                  bool autoRefresh, Refresher refresher);
    ~SessionKeeper();
    SessionKeeper(const SessionKeeper &) = delete;
    SessionKeeper &operator=(const SessionKeeper &) = delete;

    // Called with every change of the in-memory session (sign-in, refresh, sign-out).
    void setChangeHandler(std::function<void()> handler);
    // The client is gone: no more change reports, no timer, no refresh from the start-up.
    void detach();

    // Loads the stored session; when it has less than the margin left it is refreshed first or,
    // if the server says its refresh token is dead, dropped. Safe to call repeatedly: later
    // callers wait for the first one.
    QCoro::Task<void> initialize();
    bool isInitialized() const { return m_initDone; }

    std::optional<Session> current() const;
    std::optional<User> currentUser() const;

    // The session, refreshed first when it is inside the margin. Nothing when signed out (also
    // when the server refused the refresh token). When the refresh fails otherwise, the session
    // serves while its access token lives; after that the refresh's failure is thrown.
    QCoro::Task<std::optional<Session>> validSession();

    // A new subscription; its first own event is INITIAL_SESSION (after the start-up).
    std::shared_ptr<EventStream<AuthEvent>> subscribe();

    // Refreshes the current session; concurrent callers share one request. A dead refresh token
    // signs out; other failures keep the session and schedule a retry. If the session was
    // replaced (sign-out, another sign-in) while the answer was on its way, the answer is
    // dropped and the callers get the session now in place.
    QCoro::Task<Session> refresh();

    // A sign-in: the session replaces whatever was there; `event` follows once it is stored.
    QCoro::Task<void> replace(Session session, AuthChangeEvent event);
    // The user of the session that was in place at `since` (a generation()), unless it has been
    // signed out or replaced since; the tokens stay as they are now. No event.
    QCoro::Task<void> updateUser(User user, quint64 since);
    // A local sign-out: the session goes from memory at once and from storage; SIGNED_OUT when
    // there was one.
    QCoro::Task<void> remove();

    // Bumped whenever a sign-in or sign-out replaces the session.
    quint64 generation() const { return m_generation; }

    void startAutoRefresh();
    void stopAutoRefresh();
    // Sets the refresh timer again from the wall clock, forgetting the back-off of failed
    // refreshes: after a sleep (which monotonic timers do not count) or the network's return.
    void recheck();

    // A refresh failure meaning the refresh token or its session is gone on the server, so the
    // session cannot be renewed. Rate limits, server failures and anything else leave it usable.
    static bool isDeadRefusal(const std::exception_ptr &failure);

private:
    using Clock = std::chrono::steady_clock;

    struct Pending {
        Notifier notifier;
        bool done = false;
        std::optional<Session> session;
        std::exception_ptr error;
    };

    void set(std::optional<Session> value);
    void startOver();
    QCoro::Task<void> persist();
    QCoro::Task<void> store(Session value, std::optional<AuthChangeEvent> event);
    void emitEvent(AuthChangeEvent event);
    void deliverInitial(const std::shared_ptr<EventStream<AuthEvent>> &stream);
    void reportChange();
    void scheduleRefresh();
    void noteRefreshFailure();
    bool backingOff() const;
    QCoro::Task<void> autoRefreshTick();

    const QString m_storageKey;
    const std::shared_ptr<SessionStorage> m_storage;
    const bool m_persistSession;
    const Refresher m_refresher;
    std::function<void()> m_changeHandler;
    bool m_detached = false;

    mutable QMutex m_mutex;
    std::optional<Session> m_session;

    bool m_initStarted = false;
    bool m_initDone = false;
    Notifier m_initNotifier;
    std::vector<std::weak_ptr<EventStream<AuthEvent>>> m_subscribers;
    std::vector<std::weak_ptr<EventStream<AuthEvent>>> m_awaitingInitial;

    quint64 m_generation = 0;
    std::shared_ptr<Pending> m_refreshing;
    QTimer m_refreshTimer;
    bool m_autoRefresh;
    std::optional<Clock::time_point> m_lastRefresh;
    int m_refreshFailures = 0;
    Clock::time_point m_retryNotBefore;

    bool m_persisting = false;
    quint64 m_persistRequested = 0;
    quint64 m_persistCompleted = 0;
    Notifier m_persistNotifier;
};

} // namespace supabase
