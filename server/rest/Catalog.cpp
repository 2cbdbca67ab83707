#include "Catalog.h"

#include "RestError.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <stdexcept>

namespace {

QStringList strings(const QJsonValue &value) {
    QStringList out;
    for (const QJsonValue &item : value.toArray())
        out.append(item.toString());
    return out;
}

bool sameSet(QStringList a, QStringList b) {
    a.sort();
    b.sort();
    return a == b;
}

} // namespace

const CatalogColumn *CatalogTable::column(const QString &name) const {
    for (const CatalogColumn &c : columns)
        if (c.name == name)
            return &c;
    return nullptr;
}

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
    if (error.error != QJsonParseError::NoError)
        throw std::runtime_error("unreadable schema document: " + error.errorString().toStdString());
    Catalog catalog;
    for (const QJsonValue &t : root.value(QStringLiteral("tables")).toArray()) {
        CatalogTable table;
        table.name = t[QStringLiteral("name")].toString();
        for (const QJsonValue &c : t[QStringLiteral("columns")].toArray())
            table.columns.append(
                {c[QStringLiteral("name")].toString(), c[QStringLiteral("type")].toString()});
        catalog.addTable(table);
    }
    for (const QJsonValue &c : root.value(QStringLiteral("constraints")).toArray()) {
        const QString type = c[QStringLiteral("type")].toString();
        const QString tableName = c[QStringLiteral("table")].toString();
        const QStringList columns = strings(c[QStringLiteral("columns")]);
        if (type == u"f") {
            catalog.addForeignKey({c[QStringLiteral("name")].toString(), tableName, columns,
                                   c[QStringLiteral("refTable")].toString(),
                                   strings(c[QStringLiteral("refColumns")])});
            continue;
        }
        auto table = catalog.tables.find(tableName);
        if (table == catalog.tables.end())
            continue;
        table->uniqueKeys.append(columns);
        if (type == u"p")
            table->primaryKey = columns;
    }
    return catalog;
}

void Catalog::addTable(CatalogTable table) {
    const QString name = table.name;
    tables.insert(name, std::move(table));
}

void Catalog::addForeignKey(ForeignKey key) {
    foreignKeys.append(std::move(key));
}

const CatalogTable *Catalog::table(const QString &name) const {
    const auto found = tables.constFind(name);
    return found == tables.cend() ? nullptr : &*found;
}

Relationship Catalog::relationship(const QString &parent, const QString &target, const QString &hint) const {
    QList<Relationship> candidates;
    const auto matchesHint = [&](const ForeignKey &key) {
        return hint.isEmpty() || key.name == hint || (key.columns.size() == 1 && key.columns.first() == hint);
    };
    for (const ForeignKey &key : foreignKeys) {
        if (!matchesHint(key))
            continue;
        // The parent holds the key: each parent row points at (at most) one target row.
        if (key.table == parent && key.refTable == target)
            candidates.append({&key, key.columns, key.refColumns, true});
        // The target holds the key: many target rows, unless its key columns are unique.
        if (key.table == target && key.refTable == parent) {
            const CatalogTable *child = table(target);
            bool unique = false;
            for (const QStringList &columns : child ? child->uniqueKeys : QList<QStringList>())
                unique = unique || sameSet(columns, key.columns);
            candidates.append({&key, key.refColumns, key.columns, unique});
        }
    }
    if (candidates.size() == 1)
        return candidates.first();
    if (candidates.isEmpty()) {
        const QString using_ = hint.isEmpty() ? QString() : QStringLiteral(" using the hint '%1'").arg(hint);
        throw RestError(
            400, QStringLiteral("PGRST200"),
            QStringLiteral("Could not find a relationship between '%1' and '%2' in the schema cache")
                .arg(parent, target),
            QStringLiteral("Searched for a foreign key relationship between '%1' and '%2'%3 in the "
                           "schema 'public', but no matches were found.")
                .arg(parent, target, using_));
    }
    QJsonArray details;
    QStringList options;
    for (const Relationship &r : candidates) {
        const ForeignKey &key = *r.foreignKey;
        details.append(QJsonObject{
            {QStringLiteral("cardinality"), r.toOne && key.table == parent ? QStringLiteral("many-to-one")
                                            : r.toOne                      ? QStringLiteral("one-to-one")
                                                                           : QStringLiteral("one-to-many")},
            {QStringLiteral("embedding"), QStringLiteral("%1 with %2").arg(parent, target)},
            {QStringLiteral("relationship"), QStringLiteral("%1 using %2(%3) and %4(%5)")
                                                 .arg(key.name, key.table, key.columns.join(u", "),
                                                      key.refTable, key.refColumns.join(u", "))}});
        options.append(QStringLiteral("'%1!%2'").arg(target, key.name));
    }
    throw RestError(
        300, QStringLiteral("PGRST201"),
        QStringLiteral("Could not embed because more than one relationship was found for '%1' and '%2'")
            .arg(parent, target),
        details,
        QStringLiteral("Try changing '%1' to one of the following: %2. Find the desired relationship in "
                       "the 'details' key.")
            .arg(target, options.join(u", ")));
}
