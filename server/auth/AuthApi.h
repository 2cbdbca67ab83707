#pragma once

#include "ServerConfig.h"
#include "http/Router.h"
#include "pg/PgPool.h"

#include <QObject>

// The auth service under /auth/v1: token grants (id_token, pkce, refresh_token), authorize and
// callback for browser sign-in, user, logout, health, settings, jwks, and the local identity
// provider pages that stand in for Google and Apple.
class AuthApi : public QObject {
    Q_OBJECT
public:
    AuthApi(PgPool &pool, const ServerConfig &config, QObject *parent = nullptr);
    void registerRoutes(Router &router);
};
