#pragma once

#include "ServerConfig.h"
#include "http/Router.h"
#include "pg/PgPool.h"

#include <QObject>

namespace plimzet::server {

// Edge functions under POST /functions/v1/<name>; each runs its SQL function
// edge.<name with underscores>(body jsonb) as the signed-in caller, in one transaction with the
// caller's role and claims. A failure answers a non-success status with {"code","message"}; a
// function raises SQLSTATE PTnnn to answer status nnn with its hint as the code.
class FunctionsApi : public QObject {
    Q_OBJECT
public:
    FunctionsApi(PgPool &pool, const ServerConfig &config, QObject *parent = nullptr);
    void registerRoutes(Router &router);

    static const QStringList &names();

private:
    QCoro::Task<HttpResponse> handle(HttpRequest request);

    PgPool &m_pool;
    QByteArray m_jwtSecret;
};

} // namespace plimzet::server
