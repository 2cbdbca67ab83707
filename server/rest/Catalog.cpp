/*
 * Builds an in-memory picture of the public schema from the single JSON document that loadSql's
 * statement returns, and resolves which foreign key links two tables for embedding. fromJson loads
 * every table first and then the constraints. Foreign keys go into a flat list, while primary and
 * unique keys are attached to tables already loaded by name. relationship looks at each foreign
 * key in both directions, filters by the hint, and succeeds only when exactly one candidate
 * remains.
 */
#include "Catalog.h"

#include "RestError.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <stdexcept>

namespace plimzet::server {

using namespace Qt::Literals::StringLiterals;

namespace {

// A value that is not an array gives an empty list, and items that are not strings become empty
// strings.
QStringList strings(const QJsonValue &value) {
    QStringList out;
    for (const QJsonValue &item : value.toArray())
        out.append(item.toString());
    return out;
}

// Takes copies so it can sort them, which makes the comparison ignore order. ["b","a"] equals
// ["a","b"].
bool sameSet(QStringList a, QStringList b) {
    a.sort();
    b.sort();
    return a == b;
}

} // namespace

// Linear search. The pointer refers into columns and stays valid only while the table is left
// unchanged.
const CatalogColumn *CatalogTable::column(const QString &columnName) const {
    for (const CatalogColumn &c : columns)
        if (c.name == columnName)
            return &c;
    return nullptr;
}

// Covers relkinds r, v, m, p and f, meaning plain, view, materialized, partitioned and foreign
// tables. Columns come in attnum order without system or dropped columns. Constraints are limited
// to foreign, primary and unique keys. A foreign key is kept only if its target is also in public.
// coalesce turns an empty set into [], and the ::text cast returns everything as one text value.
QByteArray Catalog::loadSql() {
    return QByteArrayLiteral(R"SQL(
select json_build_object(
  'tables', (select coalesce(json_agg(json_build_object(
      'name', c.relname,
      'columns', (select coalesce(json_agg(json_build_object('name', a.attname,
                                                             'type', format_type(a.atttypid, a.atttypmod))
                                           order by a.attnum), '[]')
                  from pg_attribute a
                  where a.attrelid = c.oid and a.attnum > 0 and not a.attisdropped))), '[]')
             from pg_class c join pg_namespace n on n.oid = c.relnamespace
             where n.nspname = 'public' and c.relkind in ('r', 'v', 'm', 'p', 'f')),
  'constraints', (select coalesce(json_agg(json_build_object(
      'name', con.conname,
      'type', con.contype,
      'table', c.relname,
      'columns', (select json_agg(a.attname order by k.ord)
                  from unnest(con.conkey) with ordinality k(num, ord)
                  join pg_attribute a on a.attrelid = con.conrelid and a.attnum = k.num),
      'refTable', rc.relname,
      'refColumns', (select json_agg(a.attname order by k.ord)
                     from unnest(con.confkey) with ordinality k(num, ord)
                     join pg_attribute a on a.attrelid = con.confrelid and a.attnum = k.num))), '[]')
                  from pg_constraint con
                  join pg_class c on c.oid = con.conrelid
                  join pg_namespace n on n.oid = c.relnamespace
                  left join pg_class rc on rc.oid = con.confrelid
                  left join pg_namespace rn on rn.oid = rc.relnamespace
                  where n.nspname = 'public' and con.contype in ('f', 'p', 'u')
                    and (con.contype <> 'f' or rn.nspname = 'public'))
)::text
)SQL");
}

Catalog Catalog::fromJson(const QByteArray &document) {
    QJsonParseError error;
    const QJsonObject root = QJsonDocument::fromJson(document, &error).object();
    // Valid JSON that is not an object passes this check and yields an empty catalog.
    if (error.error != QJsonParseError::NoError)
        throw std::runtime_error("unreadable schema document: " + error.errorString().toStdString());
    Catalog catalog;
    for (const QJsonValue &t : root.value(u"tables"_s).toArray()) {
        CatalogTable table;
        table.name = t[u"name"_s].toString();
        for (const QJsonValue &c : t[u"columns"_s].toArray())
            table.columns.append({c[u"name"_s].toString(), c[u"type"_s].toString()});
        catalog.addTable(table);
    }
    // Constraints whose table was not loaded are dropped, so this loop has to run after the tables
    // loop.
    for (const QJsonValue &c : root.value(u"constraints"_s).toArray()) {
        const QString type = c[u"type"_s].toString();
        const QString tableName = c[u"table"_s].toString();
        const QStringList columns = strings(c[u"columns"_s]);
        if (type == u"f") {
            catalog.addForeignKey({c[u"name"_s].toString(), tableName, columns, c[u"refTable"_s].toString(),
                                   strings(c[u"refColumns"_s])});
            continue;
        }
        auto table = catalog.m_tables.find(tableName);
        if (table == catalog.m_tables.end())
            continue;
        // The primary key is also counted as a unique key, so relationship can treat a foreign key
        // on it as one-to-one.
        table->uniqueKeys.append(columns);
        if (type == u"p")
            table->primaryKey = columns;
    }
    return catalog;
}

// A later table with the same name replaces the earlier one.
void Catalog::addTable(CatalogTable table) {
    const QString name = table.name;
    m_tables.insert(name, std::move(table));
}

void Catalog::addForeignKey(ForeignKey key) {
    m_foreignKeys.append(std::move(key));
}

const CatalogTable *Catalog::table(const QString &name) const {
    const auto found = m_tables.constFind(name);
    return found == m_tables.cend() ? nullptr : &*found;
}

Relationship Catalog::relationship(const QString &parent, const QString &target, const QString &hint) const {
    QList<Relationship> candidates;
    // A hint matches either the constraint name or the single column of a one-column key.
    const auto matchesHint = [&](const ForeignKey &key) {
        return hint.isEmpty() || key.name == hint || (key.columns.size() == 1 && key.columns.first() == hint);
    };
    for (const ForeignKey &key : m_foreignKeys) {
        if (!matchesHint(key))
            continue;
        // The parent holds the key: each parent row points at (at most) one target row.
        if (key.table == parent && key.refTable == target)
            candidates.append({&key, key.columns, key.refColumns, true});
        // The target holds the key: many target rows, unless its key columns are unique.
        if (key.table == target && key.refTable == parent) {
            // If the child table is unknown, it has no unique keys and the relationship stays
            // one-to-many. Example: for messages.author_id referencing users.id, the parent users
            // and target messages give parentColumns [id] and childColumns [author_id]. toOne is
            // true only if messages has a unique key of exactly {author_id}.
            const CatalogTable *child = table(target);
            bool unique = false;
            for (const QStringList &columns : child ? child->uniqueKeys : QList<QStringList>())
                unique = unique || sameSet(columns, key.columns);
            candidates.append({&key, key.refColumns, key.columns, unique});
        }
    }
    // The returned foreignKey points into m_foreignKeys and is valid only while no further keys
    // are appended.
    if (candidates.size() == 1)
        return candidates.first();
    if (candidates.isEmpty()) {
        // The hint clause appears in the message only when a hint was given.
        const QString using_ = hint.isEmpty() ? QString() : u" using the hint '%1'"_s.arg(hint);
        throw RestError(
            400, u"PGRST200"_s,
            u"Could not find a relationship between '%1' and '%2' in the schema cache"_s.arg(parent, target),
            u"Searched for a foreign key relationship between '%1' and '%2'%3 in the "
            "schema 'public', but no matches were found."_s.arg(parent, target, using_));
    }
    QJsonArray details;
    QStringList options;
    for (const Relationship &r : candidates) {
        const ForeignKey &key = *r.foreignKey;
        // A toOne candidate whose key is held by the parent is many-to-one. A toOne candidate
        // whose key is held by the target is one-to-one. Everything else is one-to-many.
        details.append(QJsonObject{{u"cardinality"_s, r.toOne && key.table == parent ? u"many-to-one"_s
                                                      : r.toOne                      ? u"one-to-one"_s
                                                                                     : u"one-to-many"_s},
                                   {u"embedding"_s, u"%1 with %2"_s.arg(parent, target)},
                                   {u"relationship"_s, u"%1 using %2(%3) and %4(%5)"_s.arg(
                                                           key.name, key.table, key.columns.join(u", "),
                                                           key.refTable, key.refColumns.join(u", "))}});
        // Each suggestion puts the constraint name after the target, a form that matchesHint
        // accepts through key.name.
        options.append(u"'%1!%2'"_s.arg(target, key.name));
    }
    throw RestError(300, u"PGRST201"_s,
                    u"Could not embed because more than one relationship was found for '%1' and '%2'"_s.arg(
                        parent, target),
                    details,
                    u"Try changing '%1' to one of the following: %2. Find the desired relationship in "
                    "the 'details' key."_s.arg(target, options.join(u", ")));
}

} // namespace plimzet::server
