#pragma once

#include "HttpRequest.h"
#include "HttpResponse.h"

#include <QCoroTask>
#include <QList>
#include <functional>

namespace plimzet::server {

using HttpHandler = std::function<QCoro::Task<HttpResponse>(const HttpRequest &)>;

// Maps a request to a handler by method and path. A prefix route ("/rest/v1/") matches every path
// below it; exact routes win over prefix routes, longer prefixes over shorter ones. An unknown path
// answers 404, a known path with another method 405, both as JSON.
class Router {
public:
    // method "*" matches every method.
    void add(const QByteArray &method, const QString &path, HttpHandler handler);
    void addPrefix(const QByteArray &method, const QString &prefix, HttpHandler handler);

    QCoro::Task<HttpResponse> dispatch(const HttpRequest &request) const;

    // The handler for a request, or nullptr with the answer to give instead (404 or 405).
    const HttpHandler *find(const QByteArray &method, const QString &path, HttpResponse *refusal) const;
    // The pattern of the route a request goes to, for logs and metrics: an exact path as
    // registered, a prefix followed by "*", or empty when no route has that path.
    QString patternOf(const QString &path) const;

private:
    struct Route {
        QByteArray method;
        QString path;
        HttpHandler handler;
    };
    QList<Route> m_exact;
    QList<Route> m_prefixes; // longest prefix first
};

} // namespace plimzet::server
