#pragma once

#include <QByteArray>
#include <QJsonValue>
#include <QList>
#include <QUrl>
#include <utility>

namespace plimzet::server {

// What a handler answers. Content-Length is added by the server.
struct HttpResponse {
    int status = 200;
    QList<std::pair<QByteArray, QByteArray>> headers;
    QByteArray body;

    HttpResponse &setHeader(const QByteArray &name, const QByteArray &value);

    // application/json; charset=utf-8 with the compact encoding of the value.
    static HttpResponse json(int status, const QJsonValue &value);
    static HttpResponse text(int status, const QByteArray &body,
                             const QByteArray &contentType = "text/plain; charset=utf-8");
    static HttpResponse html(int status, const QByteArray &body);
    static HttpResponse redirect(const QUrl &location, int status = 302);
    static HttpResponse noContent();

    // The answer as written on the wire: status line, headers (a line break in a value becomes a
    // space, so no value can write headers of its own), Content-Length, "Connection: close" when
    // it is the last, and the body (none for HEAD, 1xx, 204 and 304).
    QByteArray serialize(bool headRequest, bool close) const;
};

} // namespace plimzet::server
