#pragma once

#include "IdentityProviderSettings.h"

#include <QByteArray>
#include <QHostAddress>
#include <QString>
#include <QStringList>

namespace plimzet::server {

using namespace Qt::Literals::StringLiterals;

// Everything plimzet-server can be told. Defaults give the embedded local backend: its own
// PostgreSQL cluster under $XDG_DATA_HOME/plimzet-server, served on 127.0.0.1:54321 with the
// local demo JWT secret. Options (each also an environment variable):
//   --db-url / PLIMZET_DB_URL            libpq conninfo or URI of an existing database
//   --data-dir / PLIMZET_DATA_DIR        where the embedded cluster lives (as root: /var/lib/plimzet-server)
//   --listen / PLIMZET_LISTEN            host:port to serve on
//   --jwt-secret / PLIMZET_JWT_SECRET    HS256 secret for access tokens and API keys
//   --redirect-allow / PLIMZET_REDIRECT_ALLOW   comma-separated allowed redirect patterns
//   --public-url / PLIMZET_PUBLIC_URL    the address clients use (token issuer, identity pages)
// and the identity-provider options of IdentityProviderSettings.
struct ServerConfig {
    QByteArray databaseUrl; // empty: run the embedded cluster
    QString dataDir;
    QHostAddress listenAddress = QHostAddress::LocalHost;
    quint16 port = 54321;
    QByteArray jwtSecret = "super-secret-jwt-token-with-at-least-32-characters-long";
    QStringList redirectAllowList = {u"plimzet://**"_s};
    QString publicUrl; // default http://<listen address>:<port>
    int jwtExpirySeconds = 3600;
    int refreshTokenReuseIntervalSeconds = 10;
    qint64 maxBodyBytes = 1024 * 1024;
    int poolSize = 8;
    int shutdownGraceSeconds = 10; // how long SIGTERM waits for requests in flight
    IdentityProviderSettings identityProviders;

    // The anon and service-role API keys: HS256 JWTs of {"iss":"supabase-demo","role":...,
    // "exp":1983812996} under jwtSecret (with the default secret, the well-known local keys).
    QByteArray anonKey() const;
    QByteArray serviceRoleKey() const;
    QString issuer() const; // publicUrl + "/auth/v1"

    // Throws std::invalid_argument with a message for the user on a bad option or value.
    // arguments[0] is the program name. Also reads the environment variables above (and
    // PLIMZET_POOL_SIZE, PLIMZET_JWT_EXPIRY, PLIMZET_SHUTDOWN_GRACE with --pool-size, --jwt-expiry,
    // --shutdown-grace); options win.
    static ServerConfig fromArguments(const QStringList &arguments);
    static QString usage(); // the --help text
};

} // namespace plimzet::server
