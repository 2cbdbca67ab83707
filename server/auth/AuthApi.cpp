#include "AuthApi.h"

AuthApi::AuthApi(PgPool &, const ServerConfig &, QObject *parent) : QObject(parent) {}

void AuthApi::registerRoutes(Router &) {}
