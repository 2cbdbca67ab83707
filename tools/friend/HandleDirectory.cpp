/*
 * Turns a user id into "@handle" for log lines: a cached label is returned at once, otherwise the
 * profiles row is queried and a found handle is cached.
 */
#include "HandleDirectory.h"

#include <QJsonObject>

QCoro::Task<QString> HandleDirectory::label(QString userId) {
    const auto known = m_labels.constFind(userId);
    if (known != m_labels.constEnd()) {
        const QString cached = *known;
        co_return cached;
    }
    QString handle;
    try {
        auto query = m_client.from(QStringLiteral("profiles")).select(QStringLiteral("handle"));
        query.eq(QStringLiteral("id"), userId);
        const supabase::PostgrestResponse found = co_await query.execute();
        const QJsonArray rows = found.rows();
        if (!rows.isEmpty())
            handle = rows.first().toObject().value(QStringLiteral("handle")).toString();
    } catch (const std::exception &) {
        // The id stands in; the lookup is tried again for the next line.
    }
    // An empty handle or a failed query returns the bare id without caching it, so later calls
    // query again.
    if (handle.isEmpty())
        co_return userId;
    const QString label = QLatin1Char('@') + handle;
    m_labels.insert(userId, label);
    co_return label;
}
