#pragma once

#include "HttpRequest.h"
#include "HttpResponse.h"

#include <QCoroTask>
#include <functional>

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
};
