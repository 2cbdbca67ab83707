#pragma once

#include "ServerConfig.h"
#include "http/Router.h"
#include "pg/PgPool.h"

#include <QObject>

// Edge functions under POST /functions/v1/<name>; each runs its SQL function as the caller.
class FunctionsApi : public QObject {
    Q_OBJECT
public:
    FunctionsApi(PgPool &pool, const ServerConfig &config, QObject *parent = nullptr);
    void registerRoutes(Router &router);
};
