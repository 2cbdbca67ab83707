#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>

namespace plimzet::server {

// The rows of one statement in text format. Values are the server's text output; NULL is nullopt.
class PgResult {
public:
    int rowCount() const;
    int columnCount() const;
    QString columnName(int column) const;
    unsigned columnType(int column) const; // the type's OID
    bool isNull(int row, int column) const;
    QByteArray value(int row, int column) const; // empty for NULL
    std::optional<QByteArray> optionalValue(int row, int column) const;
    qint64 affectedRows() const; // for INSERT/UPDATE/DELETE

    // filled by PgConnection
    QList<QString> names;
    QList<unsigned> types;
    QList<QList<std::optional<QByteArray>>> rows;
    qint64 affected = 0;
};

// One statement with its parameters, sent with the extended protocol; parameters are text and
// never become part of the SQL text. A nullopt parameter is SQL NULL.
struct PgStatement {
    QByteArray sql;
    QList<std::optional<QByteArray>> params = {};
};

} // namespace plimzet::server
