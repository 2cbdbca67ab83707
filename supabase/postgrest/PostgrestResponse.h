#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <optional>

namespace supabase {

struct PostgrestResponse {
    int status = 0;
    // The decoded body: an array of rows, an object (single()), or null for an empty body.
    QJsonValue data;
    // From Content-Range when a count was requested ("0-9/42" gives 42).
    std::optional<qint64> count;

    // The rows: data as an array ([] for null, one element for an object).
    QJsonArray rows() const;
};

} // namespace supabase
