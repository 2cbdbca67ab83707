#pragma once

#include "PgConnection.h"

#include <QDeadlineTimer>
#include <QJsonObject>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QTimer>
#include <coroutine>
#include <deque>

namespace plimzet::server {

// A fixed set of connections shared by all requests; a caller waits for a free one, but not for
// ever: after acquireTimeoutMs, or at once when maxWaiters callers already wait, it gets PgError
// 08004 ("no database connection is free") instead, which the services answer with 503. A
// connection the database drops (a restart, an outage) is replaced as soon as it is noticed, idle
// or not, and retried every second until the database answers again.
// transactionAs runs statements in one transaction as the given database role with
// request.jwt.claims set (PgSql's assumeRole),
// so row-level security decides what the statements see, as PostgREST does. The whole
// transaction is pipelined into one round trip.
class PgPool : public QObject {
    Q_OBJECT
public:
    PgPool(QByteArray conninfo, int size, QObject *parent = nullptr);

    QCoro::Task<void> open();

    // One statement outside any role switch (as the connecting user).
    QCoro::Task<PgResult> exec(PgStatement statement);
    // BEGIN; role and claims; statements...; COMMIT. On any failure it rolls back and throws PgError.
    QCoro::Task<QList<PgResult>> transactionAs(QString role, QJsonObject claims,
                                               QList<PgStatement> statements);
    // The same with the claims already as compact JSON text.
    QCoro::Task<QList<PgResult>> transactionAsJson(QString role, QByteArray claimsJson,
                                                   QList<PgStatement> statements);
    // BEGIN; statements...; COMMIT as the connecting user (the auth service's own tables).
    QCoro::Task<QList<PgResult>> transaction(QList<PgStatement> statements);

    const QByteArray &conninfo() const;
    int size() const { return m_size; }
    void setAcquireLimits(int timeoutMs, int maxWaiters);
    // Open connections, idle or lent out; fewer than size() while the database is unreachable.
    int openConnections() const;
    // For the metrics: connections lent out now, callers waiting now, callers that ever had to
    // wait, waits that ended without a connection (08004), and failed statements by the class of
    // their SQLSTATE (the first two characters; "08" for a lost connection).
    int inUse() const { return static_cast<int>(m_open.size() - m_idle.size()); }
    int waiting() const { return static_cast<int>(m_waiters.size()); }
    quint64 waitsTotal() const { return m_waitsTotal; }
    quint64 acquireFailures() const { return m_acquireFailures; }
    const QMap<QByteArray, quint64> &errorsByClass() const { return m_errorsByClass; }

private:
    struct Acquire;
    friend struct Acquire;
    class Lease;

    Acquire acquire();
    void release(PgConnection *connection);
    void adopt(PgConnection *connection); // a newly opened connection joins the pool
    void expireWaiters();
    QCoro::Task<void> replace(PgConnection *broken);
    QCoro::Task<QList<PgResult>> run(PgConnection *connection, QList<PgStatement> statements,
                                     bool transaction);

    QByteArray m_conninfo;
    int m_size;
    QList<PgConnection *> m_idle;
    QSet<PgConnection *> m_open;
    struct Waiter {
        std::coroutine_handle<> handle;
        PgConnection **slot;
        QDeadlineTimer deadline;
    };
    std::deque<Waiter> m_waiters;
    int m_acquireTimeoutMs = 5000;
    int m_maxWaiters = 1000;
    QTimer m_waiterCheck;
    quint64 m_waitsTotal = 0;
    quint64 m_acquireFailures = 0;
    QMap<QByteArray, quint64> m_errorsByClass;
};

} // namespace plimzet::server
