/*
 * Resolves a request in two steps: find gathers every route whose path fits, exact routes before
 * prefixes, then takes the first whose method matches, or else fills in a 404 or 405 answer;
 * dispatch runs the chosen handler or returns that answer. patternOf walks the same lists in the
 * same order but ignores the method.
 */
#include "Router.h"

#include <QJsonObject>
#include <algorithm>

namespace plimzet::server {

using namespace Qt::Literals::StringLiterals;

void Router::add(const QByteArray &method, const QString &path, HttpHandler handler) {
    m_exact.append({method, path, std::move(handler)});
}

// Inserting before the first shorter prefix keeps the list longest first, with equal lengths in
// registration order: with "/a/b/" and "/" registered, "/a/" lands between them.
void Router::addPrefix(const QByteArray &method, const QString &prefix, HttpHandler handler) {
    const auto at = std::find_if(m_prefixes.begin(), m_prefixes.end(),
                                 [&](const Route &route) { return route.path.size() < prefix.size(); });
    m_prefixes.insert(at, {method, prefix, std::move(handler)});
}

const HttpHandler *Router::find(const QByteArray &method, const QString &path, HttpResponse *refusal) const {
    // Candidates in precedence order: exact routes, then prefixes from the longest.
    QList<const Route *> candidates;
    for (const Route &route : m_exact) {
        if (route.path == path)
            candidates.append(&route);
    }
    for (const Route &route : m_prefixes) {
        if (path.startsWith(route.path))
            candidates.append(&route);
    }
    // The method loop is outer, so a route for the request's own method beats a GET route of
    // higher precedence. HEAD falls back to GET only when no route fits HEAD, and other methods
    // skip the empty second entry.
    for (const QByteArray &wanted : {method, method == "HEAD" ? QByteArray("GET") : QByteArray()}) {
        if (wanted.isEmpty())
            continue;
        for (const Route *route : candidates) {
            if (route->method == wanted || route->method == "*")
                return &route->handler;
        }
    }
    if (candidates.isEmpty()) {
        *refusal = HttpResponse::json(
            404, QJsonObject{{"code", "not_found"}, {"message", "no Route matched with those values"}});
    } else {
        // Allow names each distinct method of the matching routes once, in precedence order.
        QByteArrayList allowed;
        for (const Route *route : candidates) {
            if (!allowed.contains(route->method))
                allowed.append(route->method);
        }
        *refusal = HttpResponse::json(
            405,
            QJsonObject{{"code", "method_not_allowed"},
                        {"message", u"Method %1 is not allowed here"_s.arg(QString::fromLatin1(method))}});
        refusal->setHeader("Allow", allowed.join(", "));
    }
    return nullptr;
}

QString Router::patternOf(const QString &path) const {
    for (const Route &route : m_exact) {
        if (route.path == path)
            return route.path;
    }
    for (const Route &route : m_prefixes) {
        if (path.startsWith(route.path))
            return route.path + u'*';
    }
    return {};
}

QCoro::Task<HttpResponse> Router::dispatch(const HttpRequest &request) const {
    HttpResponse refusal;
    const HttpHandler *handler = find(request.method, request.path, &refusal);
    if (!handler)
        co_return refusal;
    co_return co_await (*handler)(request);
}

} // namespace plimzet::server
