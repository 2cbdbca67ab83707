#pragma once

#include "PgResult.h"

#include <QCoroTask>
#include <QObject>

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

Q_SIGNALS:
    void notified(const QByteArray &channel, const QByteArray &payload);
    void lost();
};
