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
//   --allow-local-identity / PLIMZET_ALLOW_LOCAL_IDENTITY   serve the local identity pages off
//                                        loopback too (unsafe: anyone signs in as anyone)
// and the identity-provider options of IdentityProviderSettings.
//
// Exposure: the local identity pages sign anyone in as any e-mail address, and the demo secret is
// public, so a server that can be reached from other machines (listen address or public address
// not loopback) is refused while either is in force; see exposureProblem().
struct ServerConfig {
    static constexpr char kDemoJwtSecret[] = "super-secret-jwt-token-with-at-least-32-characters-long";
    static constexpr qsizetype kMinJwtSecretBytes = 32;

    QByteArray databaseUrl; // empty: run the embedded cluster
    QString dataDir;
    QHostAddress listenAddress = QHostAddress::LocalHost;
    quint16 port = 54321;
    QByteArray jwtSecret = kDemoJwtSecret;
    QStringList redirectAllowList = {u"plimzet://**"_s};
    QString publicUrl; // default http://<listen address>:<port>
    int jwtExpirySeconds = 3600;
    int refreshTokenReuseIntervalSeconds = 10;
    qint64 maxBodyBytes = 1024 * 1024;
    int poolSize = 8;
    int shutdownGraceSeconds = 10;   // how long SIGTERM waits for requests in flight
    bool allowLocalIdentity = false; // the operator's explicit, unsafe choice

    // Both the listen address and the public address are loopback: only this machine reaches it.
    bool isLoopbackOnly() const;
    bool usesDemoSecret() const { return jwtSecret == kDemoJwtSecret; }
    IdentityProviderSettings identityProviders;

    // Real identity providers configured by options.
    bool hasRealIdentityProviders() const { return !identityProviders.providers.isEmpty(); }
    // Whether the local identity pages may be served: on a machine of one's own, or wherever the
    // operator allowed them. A provider configured for real has no local page either way.
    bool localIdentityServed() const { return allowLocalIdentity || isLoopbackOnly(); }
    // Why this configuration must not start, as a sentence naming the option to set; empty when it
    // may. The demo secret off loopback is refused whatever else is set (anyone could mint a
    // service_role token); the local identity pages off loopback only with allowLocalIdentity.
    QString exposureProblem() const;

    // The anon and service-role API keys: HS256 JWTs of {"iss":"supabase-demo","role":...,
    // "exp":1983812996} under jwtSecret (with the default secret, the well-known local keys).
    QByteArray anonKey() const;
    QByteArray serviceRoleKey() const;
    QString issuer() const; // publicUrl + "/auth/v1"

    // Throws std::invalid_argument with a message for the user on a bad option or value, and
    // with exposureProblem() when there is one.
    // arguments[0] is the program name. Also reads the environment variables above (and
    // PLIMZET_POOL_SIZE, PLIMZET_JWT_EXPIRY, PLIMZET_SHUTDOWN_GRACE with --pool-size, --jwt-expiry,
    // --shutdown-grace); options win.
    static ServerConfig fromArguments(const QStringList &arguments);
    static QString usage(); // the --help text
};

} // namespace plimzet::server
