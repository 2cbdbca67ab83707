#pragma once

#include "Subscription.h"

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QMultiHash>

namespace plimzet::server {

// Every live subscription, found by table. Subscriptions with an eq or in filter are hashed by
// their column's canonical value, so a change is matched against them with one lookup per
// filtered column however many subscribers there are; the others are scanned.
class SubscriptionIndex {
public:
    void add(Subscription *subscription);
    void remove(Subscription *subscription);

    // The subscriptions that want a change of this type on this row.
    QList<Subscription *> matching(const QString &schema, const QString &table, const QString &type,
                                   const QJsonObject &record) const;
    bool isEmpty() const { return m_tables.isEmpty(); }

private:
    struct Column {
        ChangeFilter::Kind kind = ChangeFilter::Kind::Text;
        QMultiHash<QString, Subscription *> byValue;
    };
    struct Table {
        QList<Subscription *> scanned;
        QHash<QString, Column> columns;
        bool isEmpty() const { return scanned.isEmpty() && columns.isEmpty(); }
    };

    static QString keyOf(const QString &schema, const QString &table);
    static bool isHashed(const Subscription *subscription);
    void collect(const Table &table, const QString &type, const QJsonObject &record,
                 QList<Subscription *> &into) const;

    QHash<QString, Table> m_tables;
};

} // namespace plimzet::server
