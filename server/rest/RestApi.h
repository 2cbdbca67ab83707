#pragma once

#include "ServerConfig.h"
#include "http/Router.h"
#include "pg/PgPool.h"

#include <QObject>

// The REST interface under /rest/v1/<table>, answering as PostgREST does: each request is parsed
// into a tree, checked against the catalog, compiled to parameterised SQL and run in one
// transaction as the caller's role with its claims.
class RestApi : public QObject {
    Q_OBJECT
public:
    RestApi(PgPool &pool, const ServerConfig &config, QObject *parent = nullptr);
    void registerRoutes(Router &router);
};
