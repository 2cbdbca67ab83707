#pragma once

#include "PgResult.h"

#include <QCoroTask>
#include <QObject>
#include <coroutine>
#include <deque>

struct pg_conn;
class QSocketNotifier;

struct pg_result;

namespace plimzet::server {

// One non-blocking libpq connection driven by the Qt event loop (QSocketNotifier); it never
// blocks the thread. Failures throw PgError.
class PgConnection : public QObject {
    Q_OBJECT
public:
    explicit PgConnection(QByteArray conninfo, QObject *parent = nullptr);
    ~PgConnection() override;

    QCoro::Task<void> open();
    bool isOpen() const;

    QCoro::Task<PgResult> exec(PgStatement statement);
    // Sends every statement in one round trip (libpq pipeline mode) and returns their results in
    // order. The first failing statement throws; the ones after it are not run.
    QCoro::Task<QList<PgResult>> pipeline(QList<PgStatement> statements);
    // Runs a script of several statements without parameters (migrations).
    QCoro::Task<void> execScript(QByteArray sql);

    // LISTEN on a channel; each notification is emitted as notified(channel, payload).
    QCoro::Task<void> listen(const QByteArray &channel);

    // True while a transaction block is open or failed (a BEGIN without its COMMIT/ROLLBACK).
    bool inTransaction() const;

Q_SIGNALS:
    void notified(const QByteArray &channel, const QByteArray &payload);
    void lost();

private:
    struct Wait;
    struct Turn;
    friend struct Wait;
    friend struct Turn;

    Wait ioReady(); // resumes on new input, write space, or loss of the connection
    Turn turn();    // one operation at a time, first come first served
    void endTurn();
    void onReadable();
    void onWritable();
    void wake();
    void markLost(const QString &why);
    void throwIfLost() const;
    void drainNotifications();
    QCoro::Task<void> flush();
    QCoro::Task<pg_result *> nextResult();

    QByteArray m_conninfo;
    pg_conn *m_conn = nullptr;
    QSocketNotifier *m_readNotifier = nullptr;
    QSocketNotifier *m_writeNotifier = nullptr;
    bool m_lost = false;
    QString m_lostReason;
    std::coroutine_handle<> m_ioWaiter;
    bool m_busy = false;
    std::deque<std::coroutine_handle<>> m_turns;
};

} // namespace plimzet::server
