#pragma once

#include <QByteArray>
#include <QString>
#include <stdexcept>

namespace plimzet::server {

// A failed statement, with the server's fields, or a lost connection (sqlState empty).
class PgError : public std::runtime_error {
public:
    PgError(QByteArray sqlState, QString message, QString detail = {}, QString hint = {});

    QByteArray sqlState; // e.g. "23505"; "08006" for a lost connection
    QString message;
    QString detail; // empty when the server sent none
    QString hint;
};

} // namespace plimzet::server
