/*
 * Turns change notifications into per-channel postgres_changes messages in their arrival order.
 * dispatch queues raw payloads in m_waiting; startWaiting moves up to kChecksInFlight of them into
 * m_pending, each with its own Pending slot, and starts process for each. process parses the
 * payload and awaits deliveriesFor, which groups the matching subscriptions, asks the catalog how
 * each group's role sees the table, and checks row visibility through visibility. When a check
 * finishes, flush sends every finished Pending at the front of m_pending, pops it, and calls
 * startWaiting to refill the freed slots.
 */
#include "ChangeDispatcher.h"

#include "RealtimeCatalog.h"
#include "RealtimeChannel.h"
#include "SubscriptionIndex.h"
#include "pg/PgError.h"
#include "pg/PgSql.h"

#include <QCoroTimer>
#include <QHash>
#include <QJsonDocument>

namespace plimzet::server {

using namespace Qt::Literals::StringLiterals;

// hasRecord is true only when "record" was a JSON object; otherwise the row is fetched by
// primaryKey before any matching.
struct ChangeDispatcher::Change {
    QString schema;
    QString table;
    QString type;
    QJsonValue commitTimestamp;
    QJsonObject record;
    QJsonObject primaryKey; // only when the notification had no room for the record
    bool hasRecord = false;
};

// Subscribers sharing one role and one claims text, so a single visibility check answers for all
// of them.
struct ChangeDispatcher::Group {
    struct Member {
        QPointer<RealtimeChannel> channel;
        qint64 id = 0;
        QString filterColumn;
    };
    QString role;
    QByteArray claimsJson;
    QList<Member> members;
    std::shared_ptr<const RealtimeCatalog::Table> table; // as the role sees it; null: cannot read
};

namespace {

// Changes checked at once: enough to keep both check connections busy with pipelined work, few
// enough that their waits for a connection stay far below the pool's limits.
constexpr size_t kChecksInFlight = 8;
// The pause before a check refused with 08004 is tried again.
constexpr auto kBusyRetry = std::chrono::milliseconds(50);

// The pool had no connection to lend in time: a backlog, not a failure of the check.
bool poolBusy(const std::exception &error) {
    // Other exception types can arrive here, so only a PgError whose SQLSTATE is 08004 counts as a
    // busy pool.
    const auto *pgError = dynamic_cast<const PgError *>(&error);
    return pgError && pgError->sqlState == "08004";
}

// Converts a JSON key value into a text parameter; null and undefined become SQL NULL, and "column
// = NULL" matches no row.
std::optional<QByteArray> parameterText(const QJsonValue &value) {
    switch (value.type()) {
    case QJsonValue::String:
        return value.toString().toUtf8();
    case QJsonValue::Bool:
        return value.toBool() ? QByteArray("true") : QByteArray("false");
    case QJsonValue::Double:
        // Qt only prints numbers inside a document, so the value is wrapped in an array and the
        // brackets cut: 3 gives "[3]", then "3".
        return QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact).mid(1).chopped(1);
    case QJsonValue::Array:
        return QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact);
    case QJsonValue::Object:
        return QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact);
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        break;
    }
    return std::nullopt;
}

// "where "k1" = $1 and "k2" = $2" over the primary key, with the key values as parameters.
PgStatement keyLookup(const QByteArray &select, const RealtimeCatalog::Table &table, const QJsonObject &row) {
    // Each parameter is appended before its placeholder is written, so its number equals the list
    // size: key (id, ver) gives "id" = $1 and "ver" = $2. The alias t lets callers write
    // to_jsonb(t).
    PgStatement statement;
    QByteArrayList conditions;
    for (const QString &column : table.primaryKey) {
        statement.params.append(parameterText(row.value(column)));
        conditions.append(quoteIdentifier(column) + " = $" + QByteArray::number(statement.params.size()));
    }
    statement.sql = select + " from " + quoteIdentifier(table.schema) + '.' + quoteIdentifier(table.name) +
                    " t where " + conditions.join(" and ");
    return statement;
}

PgStatement existsStatement(const RealtimeCatalog::Table &table, const QJsonObject &record) {
    PgStatement lookup = keyLookup("select 1", table, record);
    // exists() always returns exactly one row, so the result at (0, 0) is present even when the
    // key matches nothing; PostgreSQL prints it as "t" or "f".
    lookup.sql = "select exists(" + lookup.sql + ")";
    return lookup;
}

} // namespace

ChangeDispatcher::ChangeDispatcher(PgPool &checks, RealtimeCatalog &catalog, SubscriptionIndex &index,
                                   QObject *parent)
    : QObject(parent), m_checks(checks), m_catalog(catalog), m_index(index) {}

// With no subscriptions at all the payload is dropped unparsed and never takes a place in the
// queue.
void ChangeDispatcher::dispatch(const QByteArray &payload) {
    if (m_index.isEmpty())
        return;
    m_waiting.push_back(payload);
    startWaiting();
}

void ChangeDispatcher::startWaiting() {
    // A check that finishes at once flushes, which calls this again: the outer loop carries on.
    if (m_starting)
        return;
    m_starting = true;
    // Each Pending is pushed before its process starts, so m_pending keeps notification order even
    // when a check completes before process returns.
    while (!m_waiting.empty() && m_pending.size() < kChecksInFlight) {
        auto pending = std::make_shared<Pending>();
        m_pending.push_back(pending);
        QByteArray payload = std::move(m_waiting.front());
        m_waiting.pop_front();
        // The task is not awaited; it reports through pending, and flush picks the result up.
        process(std::move(payload), pending);
    }
    m_starting = false;
}

QCoro::Task<void> ChangeDispatcher::process(QByteArray payload, std::shared_ptr<Pending> pending) {
    // The dispatcher may be destroyed during any wait, so self is checked after each co_await
    // before a member is touched.
    QPointer self(this);
    const QJsonObject notification = QJsonDocument::fromJson(payload).object();
    const Change change{notification.value(u"schema").toString(), notification.value(u"table").toString(),
                        notification.value(u"type").toString(),   notification.value(u"commit_timestamp"),
                        notification.value(u"record").toObject(), notification.value(u"pk").toObject(),
                        notification.value(u"record").isObject()};
    // A payload without schema, table and type (including text that is not JSON) skips the loop
    // and is marked done with no deliveries, so it still releases the order for later changes. The
    // loop repeats only after an 08004 refusal.
    while (!change.schema.isEmpty() && !change.table.isEmpty() && !change.type.isEmpty()) {
        bool retry = false;
        try {
            pending->deliveries = co_await deliveriesFor(change);
        } catch (const std::exception &error) {
            // A change that cannot be checked is not delivered to anyone; one that only waited too
            // long for a connection is checked again.
            retry = poolBusy(error);
        }
        if (!self)
            co_return;
        if (!retry)
            break;
        co_await QCoro::sleepFor(kBusyRetry);
        if (!self)
            co_return;
    }
    // Marked done even after a failed check, so one bad change never holds back those behind it.
    pending->done = true;
    flush();
}

// Change is taken by value because a record fetched here is written into it.
QCoro::Task<QList<ChangeDispatcher::Delivery>> ChangeDispatcher::deliveriesFor(Change change) {
    QPointer self(this);
    // An empty fetched record (the row is gone, or the table has no key) yields no deliveries.
    if (!change.hasRecord) {
        change.record = co_await fetchRecord(change);
        if (!self || change.record.isEmpty())
            co_return {};
    }

    // Everything about the subscribers is copied out before the first wait: sockets may close
    // while the checks run.
    QList<Group> groups;
    // The key is role, a NUL, then the claims JSON; the NUL keeps role "a" with claims "bc" apart
    // from role "ab" with claims "c".
    QHash<QByteArray, qsizetype> groupOf;
    for (Subscription *subscription :
         m_index.matching(change.schema, change.table, change.type, change.record)) {
        RealtimeChannel *channel = subscription->channel;
        const RealtimeToken &token = channel->token();
        const QByteArray key = token.role.toUtf8() + '\0' + channel->claimsJson();
        auto found = groupOf.constFind(key);
        if (found == groupOf.cend()) {
            found = groupOf.insert(key, groups.size());
            groups.append(Group{token.role, channel->claimsJson(), {}, nullptr});
        }
        groups[*found].members.append(
            {channel, subscription->id, subscription->filter ? subscription->filter->column() : QString()});
    }
    if (groups.isEmpty())
        co_return {};

    // 08004 is rethrown so process retries the whole change; any other catalog error leaves the
    // group unable to read.
    for (Group &group : groups) {
        try {
            group.table = co_await m_catalog.table(change.schema, change.table, group.role);
        } catch (const std::exception &error) {
            if (poolBusy(error))
                throw;
            group.table = nullptr;
        }
        if (!self)
            co_return {};
        // A group whose role cannot select the key columns is treated as unable to read the row.
        if (group.table && !group.table->primaryKeySelectable())
            group.table = nullptr;
    }
    // visible has one entry per group, in the order of groups.
    const QList<bool> visible = co_await visibility(change, groups);
    if (!self)
        co_return {};

    QList<Delivery> deliveries;
    QHash<RealtimeChannel *, qsizetype> deliveryOf;
    // The message body depends only on the role's view of the table, so it is built once per role
    // and shared by its groups.
    QHash<QString, QJsonObject> dataByRole;
    for (qsizetype g = 0; g < groups.size(); ++g) {
        const Group &group = groups[g];
        if (!visible[g])
            continue;
        auto data = dataByRole.constFind(group.role);
        if (data == dataByRole.cend()) {
            QJsonArray columns;
            QJsonObject record;
            // Only columns the role may select are listed and copied from the record; columns
            // missing from the record are left out of it.
            for (const RealtimeCatalog::Column &column : group.table->columns) {
                if (!column.selectable)
                    continue;
                columns.append(QJsonObject{{u"name"_s, column.name}, {u"type"_s, column.type}});
                if (const auto value = change.record.constFind(column.name);
                    value != change.record.constEnd())
                    record.insert(column.name, *value);
            }
            data = dataByRole.insert(group.role, QJsonObject{{u"schema"_s, change.schema},
                                                             {u"table"_s, change.table},
                                                             {u"commit_timestamp"_s, change.commitTimestamp},
                                                             {u"type"_s, change.type},
                                                             {u"columns"_s, columns},
                                                             {u"record"_s, record},
                                                             {u"errors"_s, QJsonValue::Null}});
        }
        for (const Group::Member &member : group.members) {
            if (!member.channel)
                continue;
            // A subscription filtering on a column its role cannot select is skipped, so the
            // filter cannot reveal that column's values.
            if (!member.filterColumn.isEmpty()) {
                const RealtimeCatalog::Column *column = group.table->column(member.filterColumn);
                if (!column || !column->selectable)
                    continue;
            }
            // Each channel gets one message; ids collects the ids of all its matching
            // subscriptions, each once.
            auto found = deliveryOf.constFind(member.channel.data());
            if (found == deliveryOf.cend()) {
                found = deliveryOf.insert(member.channel.data(), deliveries.size());
                deliveries.append({member.channel, {}, *data});
            }
            QJsonArray &ids = deliveries[*found].ids;
            if (!ids.contains(member.id))
                ids.append(member.id);
        }
    }
    co_return deliveries;
}

// Looks the table up with an empty role and reads the row through exec, outside any role switch;
// the row comes back as to_jsonb of the whole row.
QCoro::Task<QJsonObject> ChangeDispatcher::fetchRecord(const Change &change) {
    const auto table = co_await m_catalog.table(change.schema, change.table, QString());
    if (!table || table->primaryKey.isEmpty())
        co_return {};
    const PgResult result =
        co_await m_checks.exec(keyLookup("select to_jsonb(t)", *table, change.primaryKey));
    if (result.rowCount() == 0)
        co_return {};
    co_return QJsonDocument::fromJson(result.value(0, 0)).object();
}

// The batch holds an assumeRole and an exists pair per checked group, so group i's answer sits at
// result 2*i+1: with groups 0 and 2 checked, group 0 reads results[1] and group 2 reads
// results[3]. Groups without a table stay false.
QCoro::Task<QList<bool>> ChangeDispatcher::visibility(const Change &change, const QList<Group> &groups) {
    QList<PgStatement> batch;
    QList<qsizetype> checked;
    for (qsizetype g = 0; g < groups.size(); ++g) {
        if (!groups[g].table)
            continue;
        batch.append(assumeRole(groups[g].role, groups[g].claimsJson));
        batch.append(existsStatement(*groups[g].table, change.record));
        checked.append(g);
    }
    QPointer self(this);
    QList<bool> visible(groups.size(), false);
    if (checked.isEmpty())
        co_return visible;
    try {
        const QList<PgResult> results = co_await m_checks.transaction(batch);
        for (qsizetype i = 0; i < checked.size(); ++i)
            visible[checked[i]] = results.value(2 * i + 1).value(0, 0) == "t";
        co_return visible;
    } catch (const std::exception &error) {
        // One group's failure (a role that does not exist, a policy that raises) aborts the whole
        // transaction; check the groups one by one so that it only costs that group.
        if (poolBusy(error))
            throw;
    }
    // Each retry runs in its own transaction, so a failing group costs only itself; the claims
    // text is parsed back to an object for transactionAs.
    for (const qsizetype g : std::as_const(checked)) {
        if (!self)
            co_return visible;
        try {
            QList<PgStatement> single{existsStatement(*groups[g].table, change.record)};
            const QList<PgResult> results = co_await m_checks.transactionAs(
                groups[g].role, QJsonDocument::fromJson(groups[g].claimsJson).object(), single);
            visible[g] = results.value(0).value(0, 0) == "t";
        } catch (const std::exception &error) {
            if (poolBusy(error))
                throw;
            visible[g] = false;
        }
    }
    co_return visible;
}

// Sends only from the front while entries are done, so a finished later change waits for every
// earlier one; channels closed meanwhile are skipped and not counted. The startWaiting call
// refills slots freed here, or returns at once when startWaiting is already on the stack.
void ChangeDispatcher::flush() {
    while (!m_pending.empty() && m_pending.front()->done) {
        for (const Delivery &delivery : std::as_const(m_pending.front()->deliveries))
            if (delivery.channel) {
                delivery.channel->sendChange(delivery.ids, delivery.data);
                ++m_delivered;
            }
        m_pending.pop_front();
    }
    startWaiting();
}

} // namespace plimzet::server
