/*
 * Checks ServerConfig::fromArguments. It builds the server's configuration from options and
 * PLIMZET_ environment variables, and throws std::invalid_argument with a message naming the
 * problem when they are wrong or unsafe. The tests cover defaults, both option spellings, the
 * rules for servers reachable off loopback, options winning over the environment, one message per
 * bad argument, and identity providers read from options, the environment and files. Each test
 * that sets an environment variable unsets it right after parsing, before any check can stop the
 * test.
 */
#include "ServerConfig.h"

#include "jwt/EcKey.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <stdexcept>

using namespace plimzet::server;

namespace {

// fromArguments expects the program name first, as in argv.
ServerConfig parse(QStringList arguments) {
    arguments.prepend(QStringLiteral("plimzet-server"));
    return ServerConfig::fromArguments(arguments);
}

// With nothing given, the server listens on loopback at 54321, its public URL follows that
// address, and the issuer is the public URL plus /auth/v1.
TEST(ServerConfigTest, DefaultsAreTheLocalBackend) {
    const ServerConfig config = parse({});
    EXPECT_TRUE(config.databaseUrl.isEmpty());
    EXPECT_EQ(config.listenAddress, QHostAddress(QHostAddress::LocalHost));
    EXPECT_EQ(config.port, 54321);
    EXPECT_EQ(config.publicUrl, "http://127.0.0.1:54321");
    EXPECT_EQ(config.issuer(), "http://127.0.0.1:54321/auth/v1");
    EXPECT_EQ(config.redirectAllowList, QStringList{"plimzet://**"});
    EXPECT_FALSE(config.dataDir.isEmpty());
}

// Options are given both as --name=value and as --name value. The comma-separated redirect list is
// split and trimmed, and a trailing slash on the public URL does not reach the issuer. A secret
// other than the default gives a different anon key.
TEST(ServerConfigTest, ReadsOptionsInBothSpellings) {
    const ServerConfig config =
        parse({"--listen=0.0.0.0:8080", "--db-url", "host=/tmp dbname=app", "--redirect-allow",
               "plimzet://**, http://localhost:3000/**", "--public-url", "https://plimzet.example/",
               "--jwt-secret", "0123456789abcdef0123456789abcdef", "--pool-size", "3", "--shutdown-grace=25",
               "--allow-local-identity"});
    EXPECT_EQ(config.listenAddress, QHostAddress(QStringLiteral("0.0.0.0")));
    EXPECT_EQ(config.port, 8080);
    EXPECT_EQ(config.databaseUrl, "host=/tmp dbname=app");
    EXPECT_EQ(config.redirectAllowList, (QStringList{"plimzet://**", "http://localhost:3000/**"}));
    EXPECT_EQ(config.issuer(), "https://plimzet.example/auth/v1");
    EXPECT_EQ(config.jwtSecret, "0123456789abcdef0123456789abcdef");
    EXPECT_EQ(config.poolSize, 3);
    EXPECT_EQ(config.shutdownGraceSeconds, 25);
    EXPECT_NE(config.anonKey(), ServerConfig().anonKey());
    EXPECT_TRUE(config.allowLocalIdentity);
}

// Off loopback the public demo secret is refused whatever else is set, and the local identity
// pages (anyone signs in as anyone) unless the operator allows them by name; the refusal names
// the option to set.
TEST(ServerConfigTest, ExposedServersRefuseTheDemoSecretAndLocalIdentity) {
    const QString own = QStringLiteral("an-operator-secret-of-32-bytes-at-least");
    const QString exposed = QStringLiteral("--listen=0.0.0.0:8080");
    const QString publicUrl = QStringLiteral("--public-url=https://plimzet.example");
    const QString allow = QStringLiteral("--allow-local-identity");
    const struct {
        QStringList arguments;
        const char *refusal; // nullptr: starts, and serves the local identity pages
    } cases[] = {
        {{}, nullptr},
        {{"--listen", "127.0.0.2:80"}, nullptr},
        {{"--listen", "[::1]:8080", "--public-url", "http://localhost:8080"}, nullptr},
        {{exposed}, "--jwt-secret"},
        {{exposed, allow}, "--jwt-secret"},
        {{publicUrl}, "--jwt-secret"},
        {{"--public-url", "http://10.0.0.7:54321", "--jwt-secret", own}, "--allow-local-identity"},
        {{exposed, "--jwt-secret", own}, "--allow-local-identity"},
        {{publicUrl, "--jwt-secret", own}, "--allow-local-identity"},
        {{exposed, "--jwt-secret", own, "--allow-local-identity=false"}, "--allow-local-identity"},
        {{exposed, publicUrl, "--jwt-secret", own, allow}, nullptr},
        {{"--listen", "[::]:8080", "--jwt-secret", own, allow}, nullptr},
        {{"--jwt-secret", QString(31, u'x')}, "at least 32 bytes"},
    };
    // A case that starts must have no expected refusal. A case that throws must have one, and the
    // message must contain it.
    for (const auto &c : cases) {
        const std::string what = qPrintable(c.arguments.join(u' '));
        try {
            const ServerConfig config = parse(c.arguments);
            EXPECT_EQ(c.refusal, nullptr) << what << " started";
            EXPECT_TRUE(config.localIdentityServed()) << what;
        } catch (const std::invalid_argument &error) {
            ASSERT_NE(c.refusal, nullptr) << what << " refused: " << error.what();
            EXPECT_NE(std::string(error.what()).find(c.refusal), std::string::npos)
                << what << ": " << error.what();
        }
    }
    // The allowance also comes from the environment, and the keys follow the configured secret.
    qputenv("PLIMZET_ALLOW_LOCAL_IDENTITY", "true");
    // With PLIMZET_ALLOW_LOCAL_IDENTITY set, the exposed server with its own secret starts without
    // the option.
    const ServerConfig fromEnvironment = parse({exposed, "--jwt-secret", own});
    qunsetenv("PLIMZET_ALLOW_LOCAL_IDENTITY");
    EXPECT_TRUE(fromEnvironment.allowLocalIdentity);
    // A default config given only the same secret has the same service-role key, while the default
    // secret's key differs.
    ServerConfig sameSecret;
    sameSecret.jwtSecret = own.toUtf8();
    EXPECT_EQ(fromEnvironment.serviceRoleKey(), sameSecret.serviceRoleKey());
    EXPECT_NE(fromEnvironment.serviceRoleKey(), ServerConfig().serviceRoleKey());
}

// PLIMZET_LISTEN and PLIMZET_POOL_SIZE are read when no option is given. --listen replaces the
// environment's address, and the public URL follows the new port.
TEST(ServerConfigTest, EnvironmentIsOverriddenByOptions) {
    qputenv("PLIMZET_LISTEN", "127.0.0.1:6000");
    qputenv("PLIMZET_POOL_SIZE", "5");
    const ServerConfig fromEnvironment = parse({});
    const ServerConfig overridden = parse({"--listen", "127.0.0.1:7000"});
    qunsetenv("PLIMZET_LISTEN");
    qunsetenv("PLIMZET_POOL_SIZE");
    EXPECT_EQ(fromEnvironment.port, 6000);
    EXPECT_EQ(fromEnvironment.poolSize, 5);
    EXPECT_EQ(overridden.port, 7000);
    EXPECT_EQ(overridden.publicUrl, "http://127.0.0.1:7000");
}

// Each parameter is an argument list plus text the refusal message must contain.
class ServerConfigErrorTest : public ::testing::TestWithParam<std::pair<QStringList, const char *>> {};

// Parsing must throw std::invalid_argument; returning normally fails the test.
TEST_P(ServerConfigErrorTest, RefusesWithAMessageNamingTheProblem) {
    const auto &[arguments, expected] = GetParam();
    try {
        parse(arguments);
        FAIL() << "accepted " << qPrintable(arguments.join(' '));
    } catch (const std::invalid_argument &error) {
        EXPECT_NE(std::string(error.what()).find(expected), std::string::npos) << error.what();
    }
}

// Refused cases include a listen value with no host, a port above 65535, a host name instead of an
// address, a short secret, an option without its value, a stray argument, zero or negative
// numbers, and a non-http public URL. They also include a client id or secret without its partner,
// an OIDC client without an issuer, an http issuer off loopback, an OIDC name of google, an
// unreadable secret file, and Apple settings missing the team id.
INSTANTIATE_TEST_SUITE_P(
    BadArguments, ServerConfigErrorTest,
    ::testing::Values(std::pair{QStringList{"--listen", "54321"}, "host:port"},
                      std::pair{QStringList{"--listen", "127.0.0.1:70000"}, "invalid port"},
                      std::pair{QStringList{"--listen", "example.com:80"}, "invalid address"},
                      std::pair{QStringList{"--jwt-secret", "short"}, "at least 32"},
                      std::pair{QStringList{"--bogus"}, "unknown option --bogus"},
                      std::pair{QStringList{"--db-url"}, "needs a value"},
                      std::pair{QStringList{"stray"}, "unexpected argument"},
                      std::pair{QStringList{"--pool-size", "0"}, "positive number"},
                      std::pair{QStringList{"--shutdown-grace", "-1"}, "positive number"},
                      std::pair{QStringList{"--public-url", "ftp://files.example"}, "http(s)"},
                      std::pair{QStringList{"--google-client-id", "id"}, "--google-client-secret"},
                      std::pair{QStringList{"--google-client-secret", "s"}, "--google-client-id is needed"},
                      std::pair{QStringList{"--oidc-client-id", "id", "--oidc-client-secret", "s"},
                                "--oidc-issuer is needed"},
                      std::pair{QStringList{"--oidc-client-id", "id", "--oidc-client-secret", "s",
                                            "--oidc-issuer", "http://sso.example"},
                                "must be an https address"},
                      std::pair{QStringList{"--oidc-client-id", "id", "--oidc-client-secret", "s",
                                            "--oidc-issuer", "https://sso.example", "--oidc-name", "google"},
                                "--oidc-name"},
                      std::pair{QStringList{"--google-client-id", "id", "--google-client-secret-file",
                                            "/nonexistent/secret"},
                                "cannot read"},
                      std::pair{QStringList{"--apple-services-id", "com.example.web"}, "--apple-team-id"},
                      std::pair{QStringList{"--provider-refresh-min", "0"}, "positive number"}));

// Three providers are expected in this order: Google, with its client id from the environment and
// its secret from a file; the named OIDC provider; then the Apple kind. The issuer loses its
// trailing slash, the audience list is split on commas and trimmed, and the key file's PEM text is
// kept. The refresh interval defaults to 60 s, and with no options there are no providers.
TEST(ServerConfigTest, ReadsIdentityProviders) {
    QTemporaryDir dir;
    QFile secret(dir.filePath("secret"));
    ASSERT_TRUE(secret.open(QIODevice::WriteOnly));
    secret.write("from-a-file\n");
    secret.close();
    QFile key(dir.filePath("AuthKey.p8"));
    ASSERT_TRUE(key.open(QIODevice::WriteOnly));
    key.write(EcKey::generate().toPem());
    key.close();
    qputenv("PLIMZET_GOOGLE_CLIENT_ID", "google-client");
    const ServerConfig config = parse({"--google-client-secret-file",
                                       secret.fileName(),
                                       "--oidc-name",
                                       "keycloak",
                                       "--oidc-issuer",
                                       "http://127.0.0.1:8080/realms/main/",
                                       "--oidc-client-id",
                                       "plimzet",
                                       "--oidc-client-secret",
                                       "s",
                                       "--apple-services-id",
                                       "com.example.web",
                                       "--apple-team-id",
                                       "TEAM",
                                       "--apple-key-id",
                                       "KEY",
                                       "--apple-key-file",
                                       key.fileName(),
                                       "--apple-audiences",
                                       "com.example.app, com.example.mac"});
    qunsetenv("PLIMZET_GOOGLE_CLIENT_ID");
    const QList<IdentityProviderConfig> &providers = config.identityProviders.providers;
    ASSERT_EQ(providers.size(), 3);
    EXPECT_EQ(providers[0].name, "google");
    EXPECT_EQ(providers[0].issuer, "https://accounts.google.com");
    EXPECT_EQ(providers[0].clientId, "google-client");
    EXPECT_EQ(providers[0].clientSecret, "from-a-file") << "the file's closing newline is not the secret's";
    EXPECT_EQ(providers[1].name, "keycloak");
    EXPECT_EQ(providers[1].issuer, "http://127.0.0.1:8080/realms/main") << "http is allowed on loopback only";
    EXPECT_EQ(providers[2].kind, IdentityProviderConfig::Kind::Apple);
    EXPECT_EQ(providers[2].issuer, "https://appleid.apple.com");
    EXPECT_EQ(providers[2].audiences, (QStringList{"com.example.app", "com.example.mac"}));
    EXPECT_TRUE(providers[2].privateKeyPem.contains("PRIVATE KEY"));
    EXPECT_EQ(config.identityProviders.refreshSeconds, 60);
    EXPECT_TRUE(parse({}).identityProviders.providers.isEmpty());
}

} // namespace
