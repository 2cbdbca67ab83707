#pragma once

#include "ChangeFilter.h"

#include <QJsonObject>
#include <QString>
#include <optional>

namespace plimzet::server {

class RealtimeChannel;

// One postgres_changes entry of a joined channel: which changes it wants and the id the client
// routes them by.
struct Subscription {
    qint64 id = 0;
    QString event; // INSERT, UPDATE, DELETE or *
    QString schema;
    QString table; // empty: every table of the schema
    std::optional<ChangeFilter> filter;
    RealtimeChannel *channel = nullptr;

    // The id the client sees: a stable hash of the entry as it was sent (identical entries share
    // an id), in the non-negative 27-bit range.
    static qint64 idFor(const QJsonObject &config);
    bool wants(const QString &type) const { return event == u"*" || event == type; }
};

} // namespace plimzet::server
