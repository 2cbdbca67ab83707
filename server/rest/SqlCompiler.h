#pragma once

#include "Catalog.h"
#include "RestQuery.h"
#include "pg/PgResult.h"

#include <QByteArray>
#include <QSet>

namespace plimzet::server {

// What a compiled request returns: one row of (body json text or NULL, rows on this page,
// total rows or NULL when no count was asked for).
struct CompiledQuery {
    PgStatement statement;
    qint64 offset = 0; // first row of the page, for Content-Range
};

// A write body checked against the table: the rows as one JSON array and the columns to write.
struct WriteBody {
    QByteArray rowsJson; // a JSON array of objects
    QStringList columns;
};

// Compiles a parsed request against the catalog into one parameterised statement that builds the
// response JSON inside PostgreSQL. Every identifier is checked against the catalog and quoted;
// every value from the request travels as a parameter.
class SqlCompiler {
public:
    enum class Conflict { None, Merge, Ignore };
    struct Options {
        bool count = false; // compute the total row count
        bool body = true;   // build the JSON body (false: HEAD, or return=minimal)
        Conflict conflict = Conflict::None;
        bool recordRows = false; // writes: keep the affected row count in plimzet.rows for the transaction
    };

    static constexpr qint64 maxRows = 1000;

    explicit SqlCompiler(const Catalog &catalog);

    CompiledQuery read(const QString &table, const RestQuery &query, const Options &options);
    CompiledQuery insert(const QString &table, const RestQuery &query, const WriteBody &body,
                         const Options &options);
    CompiledQuery update(const QString &table, const RestQuery &query, const WriteBody &body,
                         const Options &options);
    CompiledQuery remove(const QString &table, const RestQuery &query, const Options &options);

    // Checks a JSON request body (an object, or for inserts an array of objects) and collects the
    // columns it writes: `columns=` when given, else every key. Throws RestError (PGRST102, PGRST204).
    static WriteBody writeBody(const CatalogTable &table, const QByteArray &json, bool allowArray,
                               const std::optional<QStringList> &columns);

private:
    const CatalogTable &tableOrThrow(const QString &name) const;
    QByteArray param(const QString &value);
    QByteArray param(const QByteArray &value);
    QByteArray nextAlias();
    QByteArray selectList(const CatalogTable &table, const QByteArray &alias, const QList<SelectItem> &items,
                          const QString &path, QList<QByteArray> *innerConditions);
    QByteArray embed(const CatalogTable &parent, const QByteArray &parentAlias, const SelectItem &item,
                     const QString &path, QList<QByteArray> *innerConditions);
    QByteArray whereClause(const CatalogTable &table, const QByteArray &alias, const QString &path,
                           QList<QByteArray> extra);
    QByteArray condition(const CatalogTable &table, const QByteArray &alias, const Condition &c);
    QByteArray orderClause(const CatalogTable &table, const QByteArray &alias, const QString &path);
    QByteArray pageClause(const QString &path, bool capped);
    void start(const RestQuery &query);
    void checkPaths(const QList<SelectItem> &items, const QString &path, QSet<QString> *paths) const;
    QByteArray writeResult(const CatalogTable &table, const Options &options);

    const Catalog &m_catalog;
    const RestQuery *m_query = nullptr;
    PgStatement m_statement;
    int m_aliasCounter = 0;
};

} // namespace plimzet::server
