/*
 * Turns a parsed RestQuery and catalog tables into one PgStatement whose single result row holds
 * the JSON body, the page's row count and an optional total. Each public entry point calls start
 * first, which resets the parameters and alias counter and keeps the query that whereClause,
 * orderClause and pageClause look up by embed path. Request values are appended through param in
 * the order they are met and referenced as $1, $2 and so on. Writes wrap their DML in a CTE named
 * _w, and writeResult shapes the answer from it.
 */
#include "SqlCompiler.h"

#include "RestError.h"
#include "pg/PgSql.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>

namespace plimzet::server {

using namespace Qt::Literals::StringLiterals;

namespace {

// A NUL in a name is refused as a PGRST100 parse error before quoteIdentifier sees it.
QByteArray quoted(const QString &name) {
    if (name.contains(QChar(0)))
        throw RestError::parse(u"\"failed to parse select parameter\""_s,
                               u"names cannot contain a NUL character"_s);
    return quoteIdentifier(name);
}

QByteArray tableName(const CatalogTable &table) {
    return "\"public\"." + quoted(table.name);
}

// The separator goes only between parts, so an empty list yields an empty array and a single part
// comes back unchanged.
QByteArray joined(const QList<QByteArray> &parts, const QByteArray &separator) {
    QByteArray out;
    for (const QByteArray &part : parts) {
        if (!out.isEmpty())
            out += separator;
        out += part;
    }
    return out;
}

// Columns absent from the catalog throw 42703 before any SQL is built from them.
QByteArray checkedColumn(const CatalogTable &table, const QString &column) {
    if (!table.column(column))
        throw RestError::unknownColumn(table.name, column);
    return quoted(column);
}

QByteArray columnRef(const CatalogTable &table, const QByteArray &alias, const QString &column) {
    return alias + '.' + checkedColumn(table, column);
}

// Casts are emitted unquoted (so "integer" and "text" both work), hence only plain words pass.
QByteArray castSuffix(const QString &cast) {
    if (cast.isEmpty())
        return {};
    static const QRegularExpression word(u"^[A-Za-z_][A-Za-z0-9_]*$"_s);
    if (!word.match(cast).hasMatch())
        throw RestError::parse(u"\"failed to parse select parameter\""_s,
                               u"invalid cast type '%1'"_s.arg(cast));
    return "::" + cast.toUtf8();
}

// Builds the embed path that keys ResourceOptions: ("", "a") gives "a", and ("a", "b") gives
// "a.b".
QString childPath(const QString &path, const QString &key) {
    return path.isEmpty() ? key : path + u'.' + key;
}

} // namespace

SqlCompiler::SqlCompiler(const Catalog &catalog) : m_catalog(catalog) {}

const CatalogTable &SqlCompiler::tableOrThrow(const QString &name) const {
    if (const CatalogTable *table = m_catalog.table(name))
        return *table;
    throw RestError(404, u"PGRST205"_s,
                    u"Could not find the table 'public.%1' in the schema cache"_s.arg(name));
}

QByteArray SqlCompiler::param(const QString &value) {
    return param(value.toUtf8());
}

// Placeholders are numbered by append order, so the first call gives $1. The SQL text may place
// them in any order because each one is numbered.
QByteArray SqlCompiler::param(const QByteArray &value) {
    m_statement.params.append(value);
    return '$' + QByteArray::number(m_statement.params.size());
}

// Aliases run t1, t2 and so on per statement, since start resets the counter. Each embed takes a
// fresh alias, so a nested subquery never shadows its parent.
QByteArray SqlCompiler::nextAlias() {
    return "t" + QByteArray::number(++m_aliasCounter);
}

// Collects the path of every embed at any depth under its key, the alias if given. An embed a
// holding an embed b yields "a" and "a.b".
void SqlCompiler::checkPaths(const QList<SelectItem> &items, const QString &path,
                             QSet<QString> *paths) const {
    for (const SelectItem &item : items) {
        if (item.kind != SelectItem::Kind::Embed)
            continue;
        const QString child = childPath(path, item.key());
        paths->insert(child);
        checkPaths(item.children, child, paths);
    }
}

void SqlCompiler::start(const RestQuery &query) {
    // Only the pointer is kept, so the query must stay alive until the compile call returns.
    this->m_query = &query;
    m_statement = {};
    m_aliasCounter = 0;
    QSet<QString> paths;
    checkPaths(query.select, QString(), &paths);
    // Options for a path that no embed in select produces fail with PGRST108. The empty path,
    // which is the table itself, is always accepted.
    for (auto it = query.options.cbegin(); it != query.options.cend(); ++it) {
        if (!it.key().isEmpty() && !paths.contains(it.key()))
            throw RestError(400, u"PGRST108"_s,
                            u"'%1' is not an embedded resource in this request"_s.arg(it.key()),
                            QJsonValue::Null,
                            u"Verify that '%1' is included in the 'select' query parameter."_s.arg(it.key()));
    }
}

QByteArray SqlCompiler::selectList(const CatalogTable &table, const QByteArray &alias,
                                   const QList<SelectItem> &items, const QString &path,
                                   QList<QByteArray> *innerConditions) {
    QList<QByteArray> columns;
    for (const SelectItem &item : items) {
        switch (item.kind) {
        case SelectItem::Kind::Star:
            columns.append(alias + ".*");
            break;
        case SelectItem::Kind::Column:
            // Each column is checked, optionally cast and always aliased to its key, so the JSON
            // key is the alias when one is given, else the column name.
            columns.append(columnRef(table, alias, item.name) + castSuffix(item.cast) + " AS " +
                           quoted(item.key()));
            break;
        case SelectItem::Kind::Embed:
            columns.append(embed(table, alias, item, path, innerConditions) + " AS " + quoted(item.key()));
            break;
        }
    }
    return joined(columns, ", ");
}

// A correlated subquery that yields the related row as a JSON object (or null), or the related
// rows as a JSON array.
QByteArray SqlCompiler::embed(const CatalogTable &parent, const QByteArray &parentAlias,
                              const SelectItem &item, const QString &path,
                              QList<QByteArray> *innerConditions) {
    // item.hint is passed to the catalog to pick the foreign key between parent and child.
    const Relationship relation = m_catalog.relationship(parent.name, item.name, item.hint);
    const CatalogTable &child = tableOrThrow(item.name);
    const QString ownPath = childPath(path, item.key());
    const QByteArray alias = nextAlias();
    QList<QByteArray> conditions;
    // Join conditions pair childColumns[i] with parentColumns[i], tying the subquery to the
    // current parent row. A two-column key gives two ANDed equalities.
    for (qsizetype i = 0; i < relation.childColumns.size(); ++i)
        conditions.append(alias + '.' + quoted(relation.childColumns[i]) + " = " + parentAlias + '.' +
                          quoted(relation.parentColumns[i]));
    QList<QByteArray> childInner;
    // Nested !inner embeds of the child land in childInner and join the child's own WHERE.
    const QByteArray columns = selectList(child, alias, item.children, ownPath, &childInner);
    const QByteArray from = " FROM " + tableName(child) + " AS " + alias;
    const QByteArray where = whereClause(child, alias, ownPath, conditions + childInner);
    // The EXISTS reuses the child's FROM and WHERE, so the parent row is kept only when some child
    // row passes the same join and filters.
    if (item.inner)
        innerConditions->append("EXISTS (SELECT 1" + from + where + ")");
    const QByteArray rows = "SELECT " + columns + from + where;
    // A to-one relation yields one object, or NULL when no row matches. Order and paging options
    // for this path are not applied to it.
    if (relation.toOne)
        return "(SELECT row_to_json(_" + alias + ") FROM (" + rows + " LIMIT 1) AS _" + alias + ")";
    // json_agg over no rows yields NULL, hence the coalesce to an empty array. To-many embeds get
    // their own order and an uncapped page.
    return "(SELECT coalesce(json_agg(_" + alias + "), '[]') FROM (" + rows +
           orderClause(child, alias, ownPath) + pageClause(ownPath, false) + ") AS _" + alias + ")";
}

// extra arrives by value and already holds join and !inner conditions. The path's filters are
// ANDed after them, and with none at all no WHERE is emitted.
QByteArray SqlCompiler::whereClause(const CatalogTable &table, const QByteArray &alias, const QString &path,
                                    QList<QByteArray> extra) {
    for (const Condition &c : m_query->options.value(path).conditions)
        extra.append(condition(table, alias, c));
    return extra.isEmpty() ? QByteArray() : " WHERE " + joined(extra, " AND ");
}

QByteArray SqlCompiler::condition(const CatalogTable &table, const QByteArray &alias, const Condition &c) {
    QByteArray sql;
    if (c.kind == Condition::Kind::Leaf) {
        const Filter &f = c.filter;
        const QByteArray column = columnRef(table, alias, f.column);
        const auto compare = [&](const char *op) {
            return column + ' ' + op + ' ' + param(f.values.value(0));
        };
        switch (f.op) {
        case Filter::Op::Eq:
            sql = compare("=");
            break;
        case Filter::Op::Neq:
            sql = compare("<>");
            break;
        case Filter::Op::Gt:
            sql = compare(">");
            break;
        case Filter::Op::Gte:
            sql = compare(">=");
            break;
        case Filter::Op::Lt:
            sql = compare("<");
            break;
        case Filter::Op::Lte:
            sql = compare("<=");
            break;
        case Filter::Op::Like:
        case Filter::Op::Ilike: {
            QString pattern = f.values.value(0);
            // The query uses * as the wildcard, so "ab*" becomes "ab%". The column is cast to text
            // so that a column of any type can be matched.
            pattern.replace(u'*', u'%');
            sql = column + "::text " + (f.op == Filter::Op::Like ? "LIKE " : "ILIKE ") + param(pattern);
            break;
        }
        case Filter::Op::Is:
            // IS takes a keyword, not a value, so the word goes into the text upper-cased: "null"
            // gives IS NULL.
            sql = column + " IS " + f.values.value(0).toUpper().toUtf8(); // one of four checked words
            break;
        case Filter::Op::In: {
            // One array parameter whatever the number of values: the statement text stays the same
            // and a long list cannot exceed the protocol's parameter limit.
            QStringList elements;
            // Each element is double-quoted with backslashes and quotes escaped, forming an array
            // literal: values a"b and c give {"a\"b","c"}.
            for (QString value : f.values)
                elements.append(u'"' + value.replace(u'\\', u"\\\\"_s).replace(u'"', u"\\\""_s) + u'"');
            sql = column + " = ANY(" + param(u'{' + elements.join(u',') + u'}') + ")";
            break;
        }
        }
    } else {
        QList<QByteArray> parts;
        for (const Condition &child : c.children)
            parts.append(condition(table, alias, child));
        // Children are parenthesised as a group, so an Or inside an And keeps its meaning;
        // negation then wraps the whole node.
        sql = '(' + joined(parts, c.kind == Condition::Kind::And ? " AND " : " OR ") + ')';
    }
    return c.negated ? "NOT (" + sql + ")" : sql;
}

QByteArray SqlCompiler::orderClause(const CatalogTable &table, const QByteArray &alias, const QString &path) {
    QList<QByteArray> terms;
    for (const OrderTerm &term : m_query->options.value(path).order) {
        // The direction is always written out. NULLS is added only when asked for, otherwise
        // PostgreSQL's default applies.
        QByteArray sql = columnRef(table, alias, term.column) + (term.descending ? " DESC" : " ASC");
        if (term.nulls == OrderTerm::Nulls::First)
            sql += " NULLS FIRST";
        else if (term.nulls == OrderTerm::Nulls::Last)
            sql += " NULLS LAST";
        terms.append(sql);
    }
    return terms.isEmpty() ? QByteArray() : " ORDER BY " + joined(terms, ", ");
}

QByteArray SqlCompiler::pageClause(const QString &path, bool capped) {
    const ResourceOptions options = m_query->options.value(path);
    std::optional<qint64> limit = options.limit;
    // Only the top-level read is capped. No limit or limit 5000 gives 1000, and limit 20 stays 20.
    // Embeds pass false and stay unlimited unless a limit is given.
    if (capped)
        limit = std::min(limit.value_or(maxRows), maxRows);
    QByteArray sql;
    if (limit)
        sql += " LIMIT " + param(QString::number(*limit));
    if (options.offset)
        sql += " OFFSET " + param(QString::number(*options.offset));
    return sql;
}

CompiledQuery SqlCompiler::read(const QString &name, const RestQuery &query, const Options &options) {
    start(query);
    const CatalogTable &table = tableOrThrow(name);
    const QByteArray alias = nextAlias();
    QList<QByteArray> inner;
    // Without a body the columns are still compiled: that checks their names, finds `!inner` embeds,
    // and PostgreSQL drops the unused outputs when it plans.
    const QByteArray columns = selectList(table, alias, query.select, QString(), &inner);
    const QByteArray from = " FROM " + tableName(table) + " AS " + alias;
    // Top-level !inner embeds found while compiling the columns become extra WHERE conditions.
    const QByteArray where = whereClause(table, alias, QString(), inner);
    const QByteArray rows = "SELECT " + columns + from + where + orderClause(table, alias, QString()) +
                            pageClause(QString(), true);
    // The total re-runs the same FROM and WHERE without order or paging, so it counts every
    // matching row. The outer count(*) counts only the rows on the page.
    const QByteArray total =
        options.count ? "(SELECT count(*)" + from + where + ")" : QByteArray("NULL::int8");
    const QByteArray body = options.body ? "coalesce(json_agg(_r), '[]')::text" : "NULL::text";
    m_statement.sql = "SELECT " + body + ", count(*), " + total + " FROM (" + rows + ") AS _r";
    // The offset is returned for Content-Range, and is 0 when none was given.
    return {m_statement, query.options.value(QString()).offset.value_or(0)};
}

// A single object is wrapped in brackets, so rowsJson is always an array. Arrays are accepted only
// when allowArray is set, and any non-object element fails the body with PGRST102.
WriteBody SqlCompiler::writeBody(const CatalogTable &table, const QByteArray &json, bool allowArray,
                                 const std::optional<QStringList> &columns) {
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    const auto invalid = [](const QString &details) {
        return RestError(400, u"PGRST102"_s, u"Empty or invalid json"_s, details);
    };
    if (error.error != QJsonParseError::NoError)
        throw invalid(error.errorString());
    WriteBody body;
    QJsonArray rows;
    if (document.isObject()) {
        rows.append(document.object());
        body.rowsJson = '[' + json + ']';
    } else if (document.isArray() && allowArray) {
        rows = document.array();
        body.rowsJson = json;
    } else {
        throw invalid(allowArray ? u"expected a JSON object or an array of objects"_s
                                 : u"expected a JSON object"_s);
    }
    // Keys are gathered across all rows in first-seen order without repeats:
    // [{"a":1},{"b":2,"a":3}] gives a, b. An empty array gives no columns.
    QStringList keys;
    for (const QJsonValue &row : rows) {
        if (!row.isObject())
            throw invalid(u"every element of the array must be an object"_s);
        for (const QString &key : row.toObject().keys())
            if (!keys.contains(key))
                keys.append(key);
    }
    // columns= replaces the keys entirely, and each chosen column must exist or PGRST204 is
    // thrown.
    body.columns = columns.value_or(keys);
    for (const QString &column : body.columns)
        if (!table.column(column))
            throw RestError(
                400, u"PGRST204"_s,
                u"Could not find the '%1' column of '%2' in the schema cache"_s.arg(column, table.name));
    return body;
}

// The answer of a write whose affected rows are in the CTE _w.
QByteArray SqlCompiler::writeResult(const CatalogTable &table, const Options &options) {
    // Both counts count _w, the affected rows. With recordRows, set_config with true stores the
    // count for the current transaction only, then casts it back to int8 for the same column.
    const QByteArray total = options.count ? "count(*)" : "NULL::int8";
    const QByteArray rows =
        options.recordRows ? "set_config('plimzet.rows', count(*)::text, true)::int8" : "count(*)";
    if (!options.body)
        return " SELECT NULL::text, " + rows + ", " + total + " FROM _w";
    const QByteArray alias = nextAlias();
    QList<QByteArray> inner;
    // With a body, the request's select list is applied to the written rows, so embeds correlate
    // on them.
    const QByteArray columns = selectList(table, alias, m_query->select, QString(), &inner);
    return " SELECT coalesce(json_agg(_r), '[]')::text, " + rows + ", " + total + " FROM (SELECT " + columns +
           " FROM _w AS " + alias + ") AS _r";
}

CompiledQuery SqlCompiler::insert(const QString &name, const RestQuery &query, const WriteBody &body,
                                  const Options &options) {
    start(query);
    const CatalogTable &table = tableOrThrow(name);
    QList<QByteArray> columns;
    for (const QString &column : body.columns)
        columns.append(quoted(column));
    const QByteArray rows = param(body.rowsJson);
    QByteArray sql = "WITH _w AS (INSERT INTO " + tableName(table);
    // With no columns (an empty object or array), one all-default row is inserted per element.
    // Otherwise json_populate_recordset fills the table's row type, so a row missing a listed key
    // gets NULL there rather than the default.
    if (columns.isEmpty())
        sql += " SELECT FROM json_array_elements(" + rows + "::json)";
    else
        sql += " (" + joined(columns, ", ") + ") SELECT " + joined(columns, ", ") +
               " FROM json_populate_recordset(NULL::" + tableName(table) + ", " + rows + "::json)";
    if (options.conflict != Conflict::None) {
        // The conflict target is on_conflict, or else the primary key, and each of its columns is
        // checked against the catalog.
        const QStringList target = query.onConflict.value_or(table.primaryKey);
        QList<QByteArray> targetColumns, updates;
        for (const QString &column : target)
            targetColumns.append(checkedColumn(table, column));
        for (const QString &column : body.columns)
            if (!target.contains(column))
                updates.append(quoted(column) + " = EXCLUDED." + quoted(column));
        sql += " ON CONFLICT (" + joined(targetColumns, ", ") + ")";
        // Merge with nothing left to set falls back to DO NOTHING: body columns [id] against
        // target [id] leave no update.
        sql += options.conflict == Conflict::Merge && !updates.isEmpty()
                   ? " DO UPDATE SET " + joined(updates, ", ")
                   : QByteArray(" DO NOTHING");
    }
    // RETURNING * gives writeResult the columns to select, while RETURNING 1 is enough to count.
    sql += options.body ? " RETURNING *)" : " RETURNING 1)";
    m_statement.sql = sql + writeResult(table, options);
    return {m_statement, 0};
}

CompiledQuery SqlCompiler::update(const QString &name, const RestQuery &query, const WriteBody &body,
                                  const Options &options) {
    start(query);
    const CatalogTable &table = tableOrThrow(name);
    const QByteArray alias = nextAlias();
    QList<QByteArray> assignments;
    for (const QString &column : body.columns)
        assignments.append(quoted(column) + " = _b." + quoted(column));
    // The WHERE is compiled even when nothing is set, so filter columns are still checked and
    // their parameters come first.
    const QByteArray where = whereClause(table, alias, QString(), {});
    if (assignments.isEmpty()) {
        // Nothing to set: nothing changes, and no row is reported as updated.
        m_statement.sql = "WITH _w AS (SELECT " + alias + ".* FROM " + tableName(table) + " AS " + alias +
                          where + " LIMIT 0)" + writeResult(table, options);
        return {m_statement, 0};
    }
    // rowsJson is the object that writeBody wrapped in brackets. Cutting off the first and last
    // byte recovers it for json_populate_record, and every matched row gets those values.
    const QByteArray values = param(body.rowsJson.mid(1, body.rowsJson.size() - 2));
    m_statement.sql = "WITH _w AS (UPDATE " + tableName(table) + " AS " + alias + " SET " +
                      joined(assignments, ", ") + " FROM json_populate_record(NULL::" + tableName(table) +
                      ", " + values + "::json) AS _b" + where +
                      (options.body ? " RETURNING " + alias + ".*)" : QByteArray(" RETURNING 1)")) +
                      writeResult(table, options);
    return {m_statement, 0};
}

CompiledQuery SqlCompiler::remove(const QString &name, const RestQuery &query, const Options &options) {
    start(query);
    const CatalogTable &table = tableOrThrow(name);
    const QByteArray alias = nextAlias();
    const QByteArray where = whereClause(table, alias, QString(), {});
    // With no filters the DELETE has no WHERE and reaches every row of the table.
    m_statement.sql = "WITH _w AS (DELETE FROM " + tableName(table) + " AS " + alias + where +
                      (options.body ? " RETURNING " + alias + ".*)" : QByteArray(" RETURNING 1)")) +
                      writeResult(table, options);
    return {m_statement, 0};
}

} // namespace plimzet::server
