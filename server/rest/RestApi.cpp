#include "RestApi.h"

RestApi::RestApi(PgPool &, const ServerConfig &, QObject *parent) : QObject(parent) {}

void RestApi::registerRoutes(Router &) {}
