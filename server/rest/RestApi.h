#pragma once

#include "CallerCache.h"
#include "CatalogCache.h"
#include "CompiledReadCache.h"
#include "RestPreferences.h"
#include "RestQuery.h"
#include "ServerConfig.h"
#include "SqlCompiler.h"
#include "http/Router.h"
#include "pg/PgPool.h"

#include <QObject>

namespace plimzet::server {

// The REST interface under /rest/v1/<table>, answering as PostgREST does: each request is parsed
// into a tree, checked against the catalog, compiled to parameterised SQL and run in one
// transaction as the caller's role with its claims.
class RestApi : public QObject {
    Q_OBJECT
public:
    RestApi(PgPool &pool, const ServerConfig &config, QObject *parent = nullptr);
    void registerRoutes(Router &router);

private:
    struct Request {
        QByteArray method;
        QString table;
        RestQuery query;
        RestPreferences preferences;
        QByteArray body;
        bool singleObject = false;
        QByteArray readKey; // reads only: the key of its compiled form in the cache
    };

    QCoro::Task<HttpResponse> handle(HttpRequest request);
    QCoro::Task<HttpResponse> execute(const Request &request, const Caller &caller);
    QCoro::Task<HttpResponse> run(const Request &request, const CompiledQuery &compiled,
                                  const Caller &caller);
    CompiledQuery compile(const Catalog &catalog, const Request &request) const;
    static HttpResponse answer(const Request &request, const CompiledQuery &compiled, const PgResult &result);

    PgPool &m_pool;
    CallerCache m_callers;
    CatalogCache m_catalogs;
    CompiledReadCache m_compiledReads;
};

} // namespace plimzet::server
