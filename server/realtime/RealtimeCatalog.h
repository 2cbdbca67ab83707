#pragma once

#include "pg/PgPool.h"

#include <QCoroTask>
#include <QHash>
#include <QString>
#include <QStringList>
#include <memory>

namespace plimzet::server {

// What realtime needs to know of a table, as one role sees it: its columns in attnum order with
// their pg_type names and whether the role may select them, the primary key, and whether inserts
// are streamed (the table has a trigger that notifies the realtime channel). Read from the
// catalog once per (schema, table, role) and kept.
class RealtimeCatalog {
public:
    static constexpr const char *channel = "plimzet_realtime";

    struct Column {
        QString name;
        QString type;
        bool selectable = false;
    };
    struct Table {
        QString schema;
        QString name;
        QList<Column> columns;
        QStringList primaryKey;
        bool streamed = false;

        const Column *column(const QString &name) const;
        bool primaryKeySelectable() const;
    };

    explicit RealtimeCatalog(PgPool &pool);

    // nullptr when there is no such table; throws PgError (e.g. for a role that does not exist).
    // An empty role means the connecting user.
    QCoro::Task<std::shared_ptr<const Table>> table(QString schema, QString name, QString role);

private:
    PgPool &m_pool;
    QHash<QString, std::shared_ptr<const Table>> m_tables;
};

} // namespace plimzet::server
