#include "FunctionsApi.h"

FunctionsApi::FunctionsApi(PgPool &, const ServerConfig &, QObject *parent) : QObject(parent) {}

void FunctionsApi::registerRoutes(Router &) {}
