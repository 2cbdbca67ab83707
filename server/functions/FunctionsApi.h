#pragma once

#include "ServerConfig.h"
#include "http/Router.h"
#include "pg/PgPool.h"

#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <optional>

namespace plimzet::server {

// Edge functions under POST /functions/v1/<name>; each runs its SQL function
// edge.<name with underscores>(body jsonb) as the signed-in caller, in one transaction with the
// caller's role and claims. Which functions exist is read from the database: every edge.f(jsonb)
// returning jsonb that the authenticated role may execute (reloaded at most once a second when a
// request names one not known yet; requests arriving while the list is read wait for it). A failure answers a
// non-success status with
// {"code","message"}; a function raises SQLSTATE PTnnn to answer status nnn with its hint as the code.
class FunctionsApi : public QObject {
    Q_OBJECT
public:
    FunctionsApi(PgPool &pool, const ServerConfig &config, QObject *parent = nullptr);
    void registerRoutes(Router &router);

private:
    QCoro::Task<HttpResponse> handle(HttpRequest request);
    // The SQL name of the function a request names ("send-plimzet" -> send_plimzet), if it exists.
    QCoro::Task<std::optional<QString>> sqlName(QString name);
    QCoro::Task<void> reload();
Q_SIGNALS:
    void reloaded(); // a reload ended, read or failed

private:
    PgPool &m_pool;
    QByteArray m_jwtSecret;
    QHash<QString, QString> m_functions; // request name -> SQL name
    QElapsedTimer m_loadedAt;
    bool m_reloading = false;
};

} // namespace plimzet::server
