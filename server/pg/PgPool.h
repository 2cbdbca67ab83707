#pragma once

#include "PgConnection.h"

#include <QJsonObject>
#include <QObject>
#include <coroutine>
#include <deque>

namespace plimzet::server {

// A fixed set of connections shared by all requests; a caller waits for a free one.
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
    // BEGIN; statements...; COMMIT as the connecting user (the auth service's own tables).
    QCoro::Task<QList<PgResult>> transaction(QList<PgStatement> statements);

    const QByteArray &conninfo() const;
    int size() const { return m_size; }

private:
    struct Acquire;
    friend struct Acquire;
    class Lease;

    Acquire acquire();
    void release(PgConnection *connection);
    QCoro::Task<void> replace(PgConnection *broken);
    QCoro::Task<QList<PgResult>> run(PgConnection *connection, QList<PgStatement> statements,
                                     bool transaction);

    QByteArray m_conninfo;
    int m_size;
    QList<PgConnection *> m_idle;
    struct Waiter {
        std::coroutine_handle<> handle;
        PgConnection **slot;
    };
    std::deque<Waiter> m_waiters;
};

} // namespace plimzet::server
