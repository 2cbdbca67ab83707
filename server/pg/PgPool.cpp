/*
 * Lends a set of PgConnections to coroutines. acquire() takes an idle connection or queues the
 * caller with a deadline, and the Lease in run() gives the connection back, straight to the oldest
 * waiter if there is one. A timer runs only while callers wait and fails those whose deadline
 * passed. A connection lost while idle, or found closed on release, is deleted and replaced by a
 * retrying loop. Transactions wrap the statements in BEGIN and COMMIT inside one pipeline and
 * strip those results before returning.
 */
#include "PgPool.h"

#include "Logging.h"
#include "PgError.h"
#include "PgSql.h"

#include <QCoroTimer>
#include <QJsonDocument>
#include <QPointer>
#include <QTimer>

namespace plimzet::server {

using namespace Qt::Literals::StringLiterals;

struct PgPool::Acquire {
    PgPool *pool;
    PgConnection *connection = nullptr;
    bool refused = false;

    bool await_ready() {
        if (!pool->m_idle.isEmpty()) {
            // The most recently released connection is handed out first.
            connection = pool->m_idle.takeLast();
            return true;
        }
        // Example: with maxWaiters 0 no caller may queue, so when nothing is idle, await_ready
        // returns true and await_resume throws at once.
        refused = pool->m_waiters.size() >= static_cast<size_t>(pool->m_maxWaiters);
        return refused;
    }
    void await_suspend(std::coroutine_handle<> handle) {
        // The slot points into this awaiter, which lives in the suspended frame; release writes
        // the connection there before resuming.
        pool->m_waiters.push_back({handle, &connection, QDeadlineTimer(pool->m_acquireTimeoutMs)});
        ++pool->m_waitsTotal;
        if (!pool->m_waiterCheck.isActive())
            pool->m_waiterCheck.start();
    }
    // No connection: the wait timed out, or too many were waiting already.
    PgConnection *await_resume() {
        // An empty slot after resuming means the deadline passed or the queue was full.
        if (!connection) {
            ++pool->m_acquireFailures;
            throw PgError("08004", refused ? u"Too many requests are waiting for the database."_s
                                           : u"No database connection became free in time."_s);
        }
        return connection;
    }
};

// Gives the connection back to the pool however the borrowing coroutine ends.
class PgPool::Lease {
public:
    Lease(PgPool *pool, PgConnection *connection) : m_pool(pool), m_connection(connection) {}
    ~Lease() { m_pool->release(m_connection); }
    Lease(const Lease &) = delete;
    Lease &operator=(const Lease &) = delete;

private:
    PgPool *m_pool;
    PgConnection *m_connection;
};

PgPool::PgPool(QByteArray conninfo, int size, QObject *parent)
    : QObject(parent), m_conninfo(std::move(conninfo)), m_size(size) {
    // Default check interval; setAcquireLimits derives it from the timeout instead.
    m_waiterCheck.setInterval(50);
    connect(&m_waiterCheck, &QTimer::timeout, this, &PgPool::expireWaiters);
}

void PgPool::setAcquireLimits(int timeoutMs, int maxWaiters) {
    m_acquireTimeoutMs = timeoutMs;
    m_maxWaiters = maxWaiters;
    // A tenth of the timeout, held between 10 and 250 ms: 5000 ms gives 250, 300 ms gives 30 and
    // 50 ms gives 10.
    m_waiterCheck.setInterval(std::clamp(timeoutMs / 10, 10, 250));
}

int PgPool::openConnections() const {
    int open = 0;
    for (const PgConnection *connection : m_open)
        open += connection->isOpen() ? 1 : 0;
    return open;
}

void PgPool::expireWaiters() {
    std::vector<std::coroutine_handle<>> expired;
    // Expired waiters are removed first and resumed only afterwards, because a resumed coroutine
    // can change m_waiters.
    for (auto it = m_waiters.begin(); it != m_waiters.end();) {
        if (it->deadline.hasExpired()) {
            expired.push_back(it->handle);
            it = m_waiters.erase(it);
        } else {
            ++it;
        }
    }
    if (m_waiters.empty())
        m_waiterCheck.stop();
    for (const std::coroutine_handle<> handle : expired)
        handle.resume(); // finds no connection in its slot and throws
}

void PgPool::adopt(PgConnection *connection) {
    m_open.insert(connection);
    // Dropped while idle (the database restarted or went away): replaced at once, so the next
    // request does not find out by failing.
    connect(connection, &PgConnection::lost, this, [this, connection] {
        // Only an idle connection is replaced here; one that is on loan is replaced when release
        // finds it closed.
        if (m_idle.removeOne(connection))
            replace(connection);
    });
    release(connection);
}

const QByteArray &PgPool::conninfo() const {
    return m_conninfo;
}

QCoro::Task<void> PgPool::open() {
    for (int i = 0; i < m_size; ++i) {
        auto *connection = new PgConnection(m_conninfo, this);
        co_await connection->open();
        adopt(connection);
    }
}

PgPool::Acquire PgPool::acquire() {
    return Acquire{this};
}

void PgPool::release(PgConnection *connection) {
    // A closed connection is never lent out again.
    if (!connection->isOpen()) {
        replace(connection);
        return;
    }
    if (m_waiters.empty()) {
        m_idle.append(connection);
        return;
    }
    // The oldest waiter receives the connection directly and runs before release returns.
    const Waiter waiter = m_waiters.front();
    m_waiters.pop_front();
    *waiter.slot = connection;
    waiter.handle.resume();
}

QCoro::Task<void> PgPool::replace(PgConnection *broken) {
    m_open.remove(broken);
    // deleteLater, because replace can be reached from the connection's own lost() signal.
    broken->deleteLater();
    // Keeps trying until the database answers again; requests wait for a connection meanwhile
    // (for at most the acquire timeout). One line in the log per outage and connection.
    const QPointer<PgPool> self(this);
    // Each failed attempt deletes its connection and sleeps one second. Only the first failure
    // logs a warning, and only a success after a failure logs the reconnect.
    for (int attempt = 0;; ++attempt) {
        auto *connection = new PgConnection(m_conninfo, this);
        try {
            co_await connection->open();
            // The pool can be destroyed while open() is awaited; the guard ends the loop then.
            if (!self)
                co_return;
            adopt(connection);
            if (attempt > 0)
                qCInfo(lcPg, "reconnected to the database");
            co_return;
        } catch (const PgError &error) {
            if (attempt == 0)
                qCWarning(lcPg, "reconnecting to the database failed: %s (retrying every second)",
                          error.what());
            connection->deleteLater();
        }
        co_await QCoro::sleepFor(std::chrono::seconds(1));
        if (!self)
            co_return;
    }
}

QCoro::Task<QList<PgResult>> PgPool::run(PgConnection *connection, QList<PgStatement> statements,
                                         bool transaction) {
    // Declared first so it is destroyed last: the connection goes back only after any rollback
    // below.
    Lease lease(this, connection);
    std::exception_ptr failure;
    try {
        co_return co_await connection->pipeline(std::move(statements));
    } catch (const PgError &error) {
        // Errors are counted by SQLSTATE class, its first two characters, so "23505" counts under
        // "23". A state shorter than two characters counts under "08".
        ++m_errorsByClass[error.sqlState.size() >= 2 ? error.sqlState.first(2) : QByteArray("08")];
        failure = std::current_exception();
    } catch (...) {
        failure = std::current_exception();
    }
    // A failed statement leaves the transaction block aborted: end it before the connection is reused.
    if (transaction && connection->isOpen() && connection->inTransaction()) {
        // An error from the rollback itself is dropped, so the original failure is the one
        // rethrown.
        try {
            PgStatement rollback{"ROLLBACK"};
            co_await connection->exec(std::move(rollback));
        } catch (const PgError &) {
        }
    }
    std::rethrow_exception(failure);
}

QCoro::Task<PgResult> PgPool::exec(PgStatement statement) {
    PgConnection *connection = co_await acquire();
    QList<PgStatement> statements{std::move(statement)};
    QList<PgResult> results = co_await run(connection, std::move(statements), false);
    co_return std::move(results.first());
}

QCoro::Task<QList<PgResult>> PgPool::transactionAs(QString role, QJsonObject claims,
                                                   QList<PgStatement> statements) {
    // The claims are serialized as compact JSON.
    return transactionAsJson(std::move(role), QJsonDocument(claims).toJson(QJsonDocument::Compact),
                             std::move(statements));
}

QCoro::Task<QList<PgResult>> PgPool::transactionAsJson(QString role, QByteArray claimsJson,
                                                       QList<PgStatement> statements) {
    QList<PgStatement> all;
    all.reserve(statements.size() + 3);
    all.append({"BEGIN"});
    // The role statement sits right after BEGIN, so the pipeline holds the caller's statements
    // plus three.
    all.append(assumeRole(role, claimsJson));
    all.append(std::move(statements));
    all.append({"COMMIT"});
    PgConnection *connection = co_await acquire();
    QList<PgResult> results = co_await run(connection, std::move(all), true);
    // Strips BEGIN, the role statement and COMMIT. With 2 statements there are 5 results, and
    // mid(2, 2) keeps the caller's two.
    co_return results.mid(2, results.size() - 3);
}

QCoro::Task<QList<PgResult>> PgPool::transaction(QList<PgStatement> statements) {
    QList<PgStatement> all;
    all.reserve(statements.size() + 2);
    all.append({"BEGIN"});
    all.append(std::move(statements));
    all.append({"COMMIT"});
    PgConnection *connection = co_await acquire();
    QList<PgResult> results = co_await run(connection, std::move(all), true);
    // With 2 statements there are 4 results, and mid(1, 2) drops BEGIN and COMMIT.
    co_return results.mid(1, results.size() - 2);
}

} // namespace plimzet::server
