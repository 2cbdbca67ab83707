/*
 * Keeps every subscription in one bucket per schema and table pair, where an empty table name
 * stands for the whole schema. Eq and in filters are stored under each of their values in a
 * per-column multi-hash; all other subscriptions go to a list that is tested one by one. add and
 * remove have to be given the same unchanged subscription, because remove finds its bucket and
 * values again from its fields. matching reads the exact-table bucket and then the whole-schema
 * bucket.
 */
#include "SubscriptionIndex.h"

namespace plimzet::server {

using namespace Qt::Literals::StringLiterals;

// The unit separator keeps ("a", "bc") and ("ab", "c") from producing the same key. An empty table
// yields the whole-schema key.
QString SubscriptionIndex::keyOf(const QString &schema, const QString &table) {
    return schema + u'\x1f' + table;
}

bool SubscriptionIndex::isHashed(const Subscription *subscription) {
    return subscription->filter && (subscription->filter->op() == ChangeFilter::Op::Eq ||
                                    subscription->filter->op() == ChangeFilter::Op::In);
}

void SubscriptionIndex::add(Subscription *subscription) {
    Table &table = m_tables[keyOf(subscription->schema, subscription->table)];
    if (!isHashed(subscription)) {
        table.scanned.append(subscription);
        return;
    }
    const ChangeFilter &filter = *subscription->filter;
    // A column's kind is overwritten by the latest filter added on it, and every value in it is
    // canonicalised with that kind.
    Column &column = table.columns[filter.column()];
    column.kind = filter.kind();
    // Each pair is inserted once, so an in list with a repeated value stores the subscription only
    // once under that value.
    for (const QString &value : filter.values())
        if (!column.byValue.contains(value, subscription))
            column.byValue.insert(value, subscription);
}

void SubscriptionIndex::remove(Subscription *subscription) {
    const QString key = keyOf(subscription->schema, subscription->table);
    const auto found = m_tables.find(key);
    if (found == m_tables.end())
        return;
    Table &table = *found;
    if (!isHashed(subscription)) {
        table.scanned.removeOne(subscription);
    } else {
        const QString &columnName = subscription->filter->column();
        if (auto column = table.columns.find(columnName); column != table.columns.end()) {
            for (const QString &value : subscription->filter->values())
                column->byValue.remove(value, subscription);
            // Emptied columns and tables are erased, which keeps isEmpty() accurate.
            if (column->byValue.isEmpty())
                table.columns.erase(column);
        }
    }
    if (table.isEmpty())
        m_tables.erase(found);
}

QList<Subscription *> SubscriptionIndex::matching(const QString &schema, const QString &table,
                                                  const QString &type, const QJsonObject &record) const {
    QList<Subscription *> result;
    // A subscription sits in exactly one bucket, so reading both buckets never returns it twice.
    if (const auto exact = m_tables.constFind(keyOf(schema, table)); exact != m_tables.cend())
        collect(*exact, type, record, result);
    if (const auto wholeSchema = m_tables.constFind(keyOf(schema, QString())); wholeSchema != m_tables.cend())
        collect(*wholeSchema, type, record, result);
    return result;
}

void SubscriptionIndex::collect(const Table &table, const QString &type, const QJsonObject &record,
                                QList<Subscription *> &into) const {
    for (Subscription *subscription : table.scanned)
        if (subscription->wants(type) && (!subscription->filter || subscription->filter->matches(record)))
            into.append(subscription);
    for (auto column = table.columns.cbegin(); column != table.columns.cend(); ++column) {
        // If the record lacks the column or its value fails to canonicalise, no hashed
        // subscription on that column can match.
        const std::optional<QString> value =
            ChangeFilter::canonical(record.value(column.key()), column->kind);
        if (!value)
            continue;
        // Walks every subscription stored under this value.
        for (auto hit = column->byValue.constFind(*value);
             hit != column->byValue.cend() && hit.key() == *value; ++hit)
            if ((*hit)->wants(type))
                into.append(*hit);
    }
}

} // namespace plimzet::server
