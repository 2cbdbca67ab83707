#pragma once

#include "http/HttpResponse.h"
#include "pg/PgError.h"

#include <QJsonValue>
#include <QString>
#include <optional>
#include <stdexcept>

namespace plimzet::server {

// A failed REST request as PostgREST reports it: an HTTP status and the JSON body
// {"code","message","details","hint"}.
class RestError : public std::runtime_error {
public:
    RestError(int status, QString code, QString message, QJsonValue details = QJsonValue::Null,
              std::optional<QString> hint = std::nullopt);

    // PGRST100: the query string does not parse.
    static RestError parse(const QString &message, const QString &details);
    // A database error with PostgREST's status for its SQLSTATE; insufficient privilege is 401
    // for the anonymous role and 403 for the others. A lost connection is 503.
    static RestError fromPg(const PgError &error, bool anonymous);
    // 42703 for a column the table does not have.
    static RestError unknownColumn(const QString &table, const QString &column);

    int status;
    QString code;
    QString message;
    QJsonValue details;
    std::optional<QString> hint;

    HttpResponse toResponse() const;
};

} // namespace plimzet::server
