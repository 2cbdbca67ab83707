#include "PgPool.h"

#include "Logging.h"
#include "PgError.h"
#include "PgSql.h"

#include <QCoroTimer>
#include <QJsonDocument>
#include <QTimer>

namespace plimzet::server {

using namespace Qt::Literals::StringLiterals;

struct PgPool::Acquire {
    PgPool *pool;
    PgConnection *connection = nullptr;

    bool await_ready() {
        if (pool->m_idle.isEmpty())
            return false;
        connection = pool->m_idle.takeLast();
        return true;
    }
    void await_suspend(std::coroutine_handle<> handle) { pool->m_waiters.push_back({handle, &connection}); }
    PgConnection *await_resume() const noexcept { return connection; }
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
    : QObject(parent), m_conninfo(std::move(conninfo)), m_size(size) {}

const QByteArray &PgPool::conninfo() const {
    return m_conninfo;
}

QCoro::Task<void> PgPool::open() {
    for (int i = 0; i < m_size; ++i) {
        auto *connection = new PgConnection(m_conninfo, this);
        co_await connection->open();
        release(connection);
    }
}

PgPool::Acquire PgPool::acquire() {
    return Acquire{this};
}

void PgPool::release(PgConnection *connection) {
    if (!connection->isOpen()) {
        replace(connection);
        return;
    }
    if (m_waiters.empty()) {
        m_idle.append(connection);
        return;
    }
    const Waiter waiter = m_waiters.front();
    m_waiters.pop_front();
    *waiter.slot = connection;
    waiter.handle.resume();
}

QCoro::Task<void> PgPool::replace(PgConnection *broken) {
    broken->deleteLater();
    // Keeps trying until the database answers again; requests wait for a connection meanwhile.
    while (true) {
        auto *connection = new PgConnection(m_conninfo, this);
        try {
            co_await connection->open();
            release(connection);
            co_return;
        } catch (const PgError &error) {
            qCWarning(lcPg, "reconnecting to the database failed: %s", error.what());
            connection->deleteLater();
        }
        co_await QCoro::sleepFor(std::chrono::seconds(1));
    }
}

QCoro::Task<QList<PgResult>> PgPool::run(PgConnection *connection, QList<PgStatement> statements,
                                         bool transaction) {
    Lease lease(this, connection);
    std::exception_ptr failure;
    try {
        co_return co_await connection->pipeline(std::move(statements));
    } catch (...) {
        failure = std::current_exception();
    }
    // A failed statement leaves the transaction block aborted: end it before the connection is reused.
    if (transaction && connection->isOpen() && connection->inTransaction()) {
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
    QList<PgStatement> all;
    all.reserve(statements.size() + 3);
    all.append({"BEGIN"});
    all.append(assumeRole(role, claims));
    all.append(std::move(statements));
    all.append({"COMMIT"});
    PgConnection *connection = co_await acquire();
    QList<PgResult> results = co_await run(connection, std::move(all), true);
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
    co_return results.mid(1, results.size() - 2);
}

} // namespace plimzet::server
