#pragma once

#include "pg/PgPool.h"

#include <QCoroTask>
#include <QJsonArray>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <deque>
#include <memory>

namespace plimzet::server {

class RealtimeCatalog;
class RealtimeChannel;
class SubscriptionIndex;

// Turns each change notification into postgres_changes messages. The subscriptions whose filter
// matches the row are grouped by (role, claims); each group's right to read the row is checked as
// that subscriber, under row-level security, all groups in one pipelined transaction; visible
// groups get the row restricted to the columns their role may select. Messages leave in
// notification order even when checks finish out of order.
//
// A backlog delays changes, never drops them: notifications wait in an unbounded queue and at most
// a few are checked at a time, so the checks never crowd the pool past its waiting limits; a check
// refused because no pool connection was free is tried again. Only a change that cannot be
// checked at all (a failing statement) is delivered to nobody.
class ChangeDispatcher : public QObject {
    Q_OBJECT
public:
    ChangeDispatcher(PgPool &checks, RealtimeCatalog &catalog, SubscriptionIndex &index,
                     QObject *parent = nullptr);

    // payload: {"schema","table","type","commit_timestamp","record"} or "record": null with "pk".
    void dispatch(const QByteArray &payload);
    // postgres_changes messages handed to channels so far.
    quint64 delivered() const { return m_delivered; }
    // Changes heard and not delivered yet: being checked, or waiting for their turn.
    qsizetype backlog() const { return static_cast<qsizetype>(m_waiting.size() + m_pending.size()); }

private:
    struct Delivery {
        QPointer<RealtimeChannel> channel;
        QJsonArray ids;
        QJsonObject data;
    };
    struct Pending {
        bool done = false;
        QList<Delivery> deliveries;
    };
    struct Change;
    struct Group;

    void startWaiting();
    QCoro::Task<void> process(QByteArray payload, std::shared_ptr<Pending> pending);
    QCoro::Task<QList<Delivery>> deliveriesFor(Change change);
    QCoro::Task<QJsonObject> fetchRecord(const Change &change);
    QCoro::Task<QList<bool>> visibility(const Change &change, const QList<Group> &groups);
    void flush();

    PgPool &m_checks;
    RealtimeCatalog &m_catalog;
    SubscriptionIndex &m_index;
    std::deque<QByteArray> m_waiting;               // not checked yet, in notification order
    std::deque<std::shared_ptr<Pending>> m_pending; // being checked, or checked and waiting for earlier ones
    bool m_starting = false;
    quint64 m_delivered = 0;
};

} // namespace plimzet::server
