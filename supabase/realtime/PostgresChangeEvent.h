#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

namespace supabase {

// One postgres_changes message as the server sends it ("data" of the payload).
struct PostgresChangeEvent {
    QString schema;
    QString table;
    QString type; // "INSERT", "UPDATE", "DELETE"
    QString commitTimestamp;
    QJsonObject record;
    QJsonObject oldRecord;
    QJsonArray columns;
    QJsonValue errors;
};

} // namespace supabase
