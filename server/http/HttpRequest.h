#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QString>
#include <optional>
#include <utility>

namespace plimzet::server {

// One parsed HTTP request as the handlers see it. Header names are lower-case.
struct HttpRequest {
    QByteArray method;   // upper case: GET, POST, HEAD, PATCH, DELETE, OPTIONS, PUT
    QString path;        // percent-decoded path, e.g. "/rest/v1/profiles"
    QByteArray rawQuery; // the query string exactly as received, without '?', not decoded
    QList<std::pair<QByteArray, QByteArray>> headers;
    QByteArray body;
    QHostAddress peer;

    // First value of a header (name compared case-insensitively), empty when absent.
    QByteArray header(QByteArrayView name) const;
    bool hasHeader(QByteArrayView name) const;
    // Decoded value of the first query parameter with this name ('+' and %XX decoded).
    std::optional<QString> queryValue(QStringView name) const;
    // All query parameters in order, names and values decoded ('+' and %XX).
    QList<std::pair<QString, QString>> queryItems() const;
};

} // namespace plimzet::server
