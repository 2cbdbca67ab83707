/*
 * Answers what the realtime join needs about one table with a single catalog query, and keeps the
 * answer. table() builds a cache key from schema, table and role; on a miss it runs the query on
 * the given pool, folds the per-column rows into a Table (columns, primary key in index order,
 * streamed flag) and caches it as a shared, immutable value. Table::column and
 * primaryKeySelectable are the checks a subscription is validated with.
 */
#include "RealtimeCatalog.h"

namespace plimzet::server {

using namespace Qt::Literals::StringLiterals;

namespace {

// One row per column; the primary-key position and the streamed flag are per table but repeated.
const QByteArray columnsSql = R"sql(
select a.attname::text,
       t.typname::text,
       has_column_privilege(coalesce($3::text, current_user::text)::name, c.oid, a.attnum, 'SELECT'),
       array_position(pk.indkey::int2[], a.attnum),
       exists(select 1
                from pg_trigger tg
                join pg_proc p on p.oid = tg.tgfoid
               where tg.tgrelid = c.oid and not tg.tgisinternal
                 and (p.prosrc like '%plimzet\_realtime%'
                      or encode(tg.tgargs, 'escape') like '%plimzet\_realtime%'))
  from pg_class c
  join pg_namespace n on n.oid = c.relnamespace
  join pg_attribute a on a.attrelid = c.oid and a.attnum > 0 and not a.attisdropped
  join pg_type t on t.oid = a.atttypid
  left join pg_index pk on pk.indrelid = c.oid and pk.indisprimary
 where n.nspname = $1 and c.relname = $2 and c.relkind in ('r', 'p')
 order by a.attnum
)sql";

} // namespace

const RealtimeCatalog::Column *RealtimeCatalog::Table::column(const QString &columnName) const {
    for (const Column &column : columns)
        if (column.name == columnName)
            return &column;
    return nullptr;
}

// Every key column has to exist and be selectable by the role; a table with no primary key at all
// yields false.
bool RealtimeCatalog::Table::primaryKeySelectable() const {
    for (const QString &key : primaryKey) {
        const Column *keyColumn = column(key);
        if (!keyColumn || !keyColumn->selectable)
            return false;
    }
    return !primaryKey.isEmpty();
}

RealtimeCatalog::RealtimeCatalog(PgPool &pool) : m_pool(pool) {}

QCoro::Task<std::shared_ptr<const RealtimeCatalog::Table>>
RealtimeCatalog::table(QString schema, QString name, QString role) {
    // The unit separator keeps the parts apart: ("a","bc","r") and ("ab","c","r") give different
    // keys.
    const QString key = schema + u'\x1f' + name + u'\x1f' + role;
    // Only found tables are cached: a missing table returns before the insert, so it is queried
    // again on each request.
    if (const auto cached = m_tables.constFind(key); cached != m_tables.cend())
        co_return *cached;

    PgStatement statement{columnsSql, {schema.toUtf8(), name.toUtf8()}};
    // An empty role is sent as SQL null, and the query then checks privileges for current_user.
    statement.params.append(role.isEmpty() ? std::nullopt : std::optional<QByteArray>(role.toUtf8()));
    const PgResult result = co_await m_pool.exec(statement);
    // No rows when the table does not exist, is not an ordinary or partitioned table, or has no
    // live columns.
    if (result.rowCount() == 0)
        co_return std::shared_ptr<const Table>();

    auto table = std::make_shared<Table>();
    table->schema = schema;
    table->name = name;
    QList<std::pair<int, QString>> keyColumns;
    for (int row = 0; row < result.rowCount(); ++row) {
        const QString column = QString::fromUtf8(result.value(row, 0));
        // Booleans come back as text, "t" or "f".
        table->columns.append({column, QString::fromUtf8(result.value(row, 1)), result.value(row, 2) == "t"});
        // array_position gives the column's 1-based place in the primary-key index, null for
        // columns outside the key.
        if (!result.isNull(row, 3))
            keyColumns.append({result.value(row, 3).toInt(), column});
    }
    // Sorting by that place puts the key in index order: (2,"b"),(1,"a") becomes ["a","b"].
    std::sort(keyColumns.begin(), keyColumns.end());
    for (const auto &[position, column] : keyColumns)
        table->primaryKey.append(column);
    // The streamed flag is the same on every row, so the first row is read.
    table->streamed = result.value(0, 4) == "t";
    m_tables.insert(key, table);
    co_return table;
}

} // namespace plimzet::server
