#include "supabase/auth/SessionKeeper.h"

#include "supabase/Logging.h"
#include "supabase/auth/AuthError.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QMutexLocker>
#include <algorithm>
#include <utility>

namespace supabase {
namespace {

qint64 nowSeconds() {
    return QDateTime::currentSecsSinceEpoch();
}

bool accessTokenAlive(const Session &session) {
    return !session.expiresWithin(0, nowSeconds());
}

} // namespace

SessionKeeper::SessionKeeper(QString storageKey, std::shared_ptr<SessionStorage> storage, bool persistSession,
                             bool autoRefresh, Refresher refresher)
    : m_storageKey(std::move(storageKey)), m_storage(std::move(storage)), m_persistSession(persistSession),
      m_refresher(std::move(refresher)), m_autoRefresh(autoRefresh) {
    m_refreshTimer.setSingleShot(true);
    // The timer dies with the keeper, so the connection never outlives it.
    QObject::connect(&m_refreshTimer, &QTimer::timeout, [this] { autoRefreshTick(); });
}

SessionKeeper::~SessionKeeper() = default;

void SessionKeeper::setChangeHandler(std::function<void()> handler) {
    m_changeHandler = std::move(handler);
}

void SessionKeeper::detach() {
    m_detached = true;
    m_changeHandler = nullptr;
    m_autoRefresh = false;
    m_refreshTimer.stop();
}

bool SessionKeeper::isDeadRefusal(const std::exception_ptr &failure) {
    if (!failure) {
        return false;
    }
    try {
        std::rethrow_exception(failure);
    } catch (const AuthError &error) {
        return error.refusesRefreshToken();
    } catch (...) {
        return false;
    }
}

std::optional<Session> SessionKeeper::current() const {
    QMutexLocker lock(&m_mutex);
    return m_session;
}

std::optional<User> SessionKeeper::currentUser() const {
    QMutexLocker lock(&m_mutex);
    return m_session ? std::optional<User>(m_session->user) : std::nullopt;
}

void SessionKeeper::reportChange() {
    if (m_changeHandler) {
        m_changeHandler();
    }
}

void SessionKeeper::set(std::optional<Session> value) {
    {
        QMutexLocker lock(&m_mutex);
        m_session = std::move(value);
    }
    scheduleRefresh();
    reportChange();
}

// A sign-in or sign-out: work begun for the previous session is stale, its failures forgotten.
void SessionKeeper::startOver() {
    ++m_generation;
    m_refreshFailures = 0;
    m_lastRefresh.reset();
}

void SessionKeeper::emitEvent(AuthChangeEvent event) {
    const std::optional<Session> now = current();
    std::erase_if(m_subscribers, [](const auto &weak) {
        const auto stream = weak.lock();
        return !stream || stream->isClosed();
    });
    // A copy: a subscriber's consumer may subscribe again while this runs.
    const auto live = m_subscribers;
    for (const auto &weak : live) {
        if (const auto stream = weak.lock()) {
            stream->push(AuthEvent{event, now});
        }
    }
}

void SessionKeeper::deliverInitial(const std::shared_ptr<EventStream<AuthEvent>> &stream) {
    stream->push(AuthEvent{AuthChangeEvent::InitialSession, current()});
    m_subscribers.push_back(stream);
}

std::shared_ptr<EventStream<AuthEvent>> SessionKeeper::subscribe() {
    auto stream = std::make_shared<EventStream<AuthEvent>>();
    if (m_initDone) {
        deliverInitial(stream);
    } else {
        m_awaitingInitial.push_back(stream);
        if (!m_initStarted) {
            initialize();
        }
    }
    return stream;
}

// Each write takes the state of its own start, so the last change wins whatever order the
// storage finishes in.
QCoro::Task<void> SessionKeeper::persist() {
    const auto self = shared_from_this();
    const quint64 ticket = ++m_persistRequested;
    while (m_persisting) {
        co_await m_persistNotifier.wait();
    }
    if (m_persistCompleted >= ticket) {
        co_return;
    }
    m_persisting = true;
    const quint64 covered = m_persistRequested;
    const std::optional<Session> value = current();
    try {
        if (!value) {
            co_await m_storage->remove(m_storageKey);
        } else if (m_persistSession) {
            co_await m_storage->store(m_storageKey,
                                      QJsonDocument(value->toJson()).toJson(QJsonDocument::Compact));
        }
    } catch (const Error &error) {
        qCWarning(lcAuth) << "Could not write the session to its storage:" << error.message();
    }
    m_persistCompleted = covered;
    m_persisting = false;
    m_persistNotifier.notifyAll();
}

QCoro::Task<void> SessionKeeper::store(Session value, std::optional<AuthChangeEvent> event) {
    const quint64 own = m_generation;
    set(std::move(value));
    co_await persist();
    // A sign-out or another sign-in while storing makes this event stale.
    if (event && m_generation == own) {
        emitEvent(*event);
    }
}

QCoro::Task<void> SessionKeeper::replace(Session session, AuthChangeEvent event) {
    startOver();
    co_await store(std::move(session), event);
}

QCoro::Task<void> SessionKeeper::updateUser(User user, quint64 since) {
    std::optional<Session> latest = current();
    if (!latest || m_generation != since) {
        co_return;
    }
    latest->user = std::move(user);
    co_await store(std::move(*latest), std::nullopt);
}

QCoro::Task<void> SessionKeeper::remove() {
    const bool hadSession = current().has_value();
    startOver();
    const quint64 own = m_generation;
    set(std::nullopt);
    co_await persist();
    if (hadSession && m_generation == own) {
        emitEvent(AuthChangeEvent::SignedOut);
    }
}

void SessionKeeper::scheduleRefresh() {
    m_refreshTimer.stop();
    const std::optional<Session> now = current();
    if (!m_autoRefresh || !now) {
        return;
    }
    using std::chrono::milliseconds;
    const qint64 dueSeconds = now->expiresAt - kExpiryMarginSeconds - nowSeconds();
    milliseconds delay(std::max<qint64>(0, dueSeconds) * 1000 + 100);
    // Tokens living shorter than the margin are due at once after each refresh: space those
    // refreshes a tick apart instead of sending them back to back.
    if (dueSeconds <= 0 && m_lastRefresh) {
        const auto sinceLast = std::chrono::duration_cast<milliseconds>(Clock::now() - *m_lastRefresh);
        delay = std::max(delay, std::chrono::seconds(kRefreshTickSeconds) - sinceLast);
    }
    if (m_refreshFailures > 0) {
        delay = std::max(delay, std::chrono::duration_cast<milliseconds>(m_retryNotBefore - Clock::now()));
    }
    m_refreshTimer.start(std::max(delay, milliseconds(0)));
}

// A failed refresh that leaves the session in place: the next attempt waits 200 ms, doubling
// with each failure up to one tick.
void SessionKeeper::noteRefreshFailure() {
    m_refreshFailures = std::min(m_refreshFailures + 1, 16);
    const qint64 backoff =
        std::min<qint64>(200LL << std::min(m_refreshFailures - 1, 10), kRefreshTickSeconds * 1000);
    m_retryNotBefore = Clock::now() + std::chrono::milliseconds(backoff);
    scheduleRefresh();
}

bool SessionKeeper::backingOff() const {
    return m_refreshFailures > 0 && Clock::now() < m_retryNotBefore;
}

QCoro::Task<Session> SessionKeeper::refresh() {
    const auto self = shared_from_this();
    if (const auto pending = m_refreshing) {
        while (!pending->done) {
            co_await pending->notifier.wait();
        }
        if (pending->error) {
            std::rethrow_exception(pending->error);
        }
        // A copy: QCoro moves from the co_return operand, and other waiters read it too.
        Session shared = *pending->session;
        co_return shared;
    }
    const std::optional<Session> start = current();
    if (!start) {
        throw AuthError::sessionMissing();
    }
    auto pending = std::make_shared<Pending>();
    m_refreshing = pending;
    const quint64 own = m_generation;
    std::optional<Session> refreshed;
    std::exception_ptr failure;
    try {
        refreshed = co_await m_refresher(start->refreshToken);
    } catch (...) {
        failure = std::current_exception();
    }
    if (m_generation != own) {
        pending->session = current();
        if (!pending->session) {
            pending->error = std::make_exception_ptr(AuthError::sessionMissing());
        }
    } else if (refreshed) {
        m_refreshFailures = 0;
        m_lastRefresh = Clock::now();
        pending->session = refreshed;
        co_await store(*refreshed, AuthChangeEvent::TokenRefreshed);
    } else {
        pending->error = failure;
        if (isDeadRefusal(failure)) {
            qCInfo(lcAuth) << "The server refused the refresh token: signing out";
            co_await remove();
        } else {
            noteRefreshFailure();
        }
    }
    if (m_refreshing == pending) {
        m_refreshing.reset();
    }
    pending->done = true;
    pending->notifier.notifyAll();
    if (pending->error) {
        std::rethrow_exception(pending->error);
    }
    Session result = *pending->session;
    co_return result;
}

QCoro::Task<std::optional<Session>> SessionKeeper::validSession() {
    const auto self = shared_from_this();
    co_await initialize();
    const std::optional<Session> now = current();
    if (!now || !now->expiresWithin(kExpiryMarginSeconds, nowSeconds())) {
        co_return now;
    }
    // A refresh failed a moment ago: while the token lives, use it rather than ask again.
    if (backingOff() && accessTokenAlive(*now)) {
        co_return now;
    }
    std::exception_ptr failure;
    try {
        Session refreshed = co_await refresh();
        co_return refreshed;
    } catch (const Error &) {
        failure = std::current_exception();
    }
    // A dead refresh token has signed the user out: there is no session to use.
    std::optional<Session> latest = current();
    if (isDeadRefusal(failure) || !latest) {
        co_return latest;
    }
    // Otherwise the session stays: its token serves while it lives; an expired one must not
    // turn into a silent request without the user.
    if (accessTokenAlive(*latest)) {
        co_return latest;
    }
    std::rethrow_exception(failure);
}

// The timer's refresh, started without an owner: holds the keeper until it ends.
QCoro::Task<void> SessionKeeper::autoRefreshTick() {
    const auto self = shared_from_this();
    if (m_detached || !current()) {
        co_return;
    }
    try {
        co_await refresh();
    } catch (const Error &error) {
        // refresh() has signed out or scheduled the retry.
        qCDebug(lcAuth) << "Timed refresh failed:" << error.message();
    }
}

QCoro::Task<void> SessionKeeper::initialize() {
    const auto self = shared_from_this();
    if (m_initDone) {
        co_return;
    }
    if (m_initStarted) {
        while (!m_initDone) {
            co_await m_initNotifier.wait();
        }
        co_return;
    }
    m_initStarted = true;
    std::optional<Session> stored;
    try {
        const std::optional<QByteArray> bytes = co_await m_storage->load(m_storageKey);
        if (bytes) {
            stored = Session::fromJson(QJsonDocument::fromJson(*bytes).object(), nowSeconds());
        }
    } catch (const Error &error) {
        qCWarning(lcAuth) << "Could not read the stored session; starting signed out:" << error.message();
        stored.reset();
    }
    if (stored) {
        {
            QMutexLocker lock(&m_mutex);
            m_session = stored;
        }
        // A client destroyed meanwhile has no use for a fresh session.
        if (!m_detached && stored->expiresWithin(kExpiryMarginSeconds, nowSeconds())) {
            try {
                co_await refresh();
            } catch (const Error &) {
                // A dead refresh token has already dropped the session; after any other
                // failure it stays and the timer tries again.
            }
        }
        scheduleRefresh();
        reportChange();
    }
    m_initDone = true;
    const auto waiting = std::exchange(m_awaitingInitial, {});
    for (const auto &weak : waiting) {
        if (const auto stream = weak.lock()) {
            deliverInitial(stream);
        }
    }
    m_initNotifier.notifyAll();
}

void SessionKeeper::startAutoRefresh() {
    m_autoRefresh = true;
    scheduleRefresh();
}

void SessionKeeper::recheck() {
    if (m_detached) {
        return;
    }
    m_refreshFailures = 0;
    // The spacing of refreshes counts monotonic time, which stood still during a sleep.
    m_lastRefresh.reset();
    scheduleRefresh();
}

void SessionKeeper::stopAutoRefresh() {
    m_autoRefresh = false;
    m_refreshTimer.stop();
}

} // namespace supabase
