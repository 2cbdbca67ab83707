/*
 * Turns environment variables and command-line options into a ServerConfig. fromArguments applies
 * every set environment variable first, then the arguments, so a later value of an option
 * overwrites an earlier one; apply() validates each value as it comes and hands options it does
 * not know to the identity-provider settings. Once all values are in, it checks the providers,
 * fills the default data directory and public URL, and refuses what exposureProblem reports. The
 * API keys are derived from the JWT secret on demand.
 */
#include "ServerConfig.h"

#include "jwt/Jwt.h"

#include <QDir>
#include <QStandardPaths>
#include <QUrl>
#include <stdexcept>
#include <unistd.h>

namespace plimzet::server {

using namespace Qt::Literals::StringLiterals;

namespace {

// Deterministic: the payload names only the role, so a given secret always yields the same key for
// a role, whenever it is asked for.
QByteArray apiKey(const char *role, const QByteArray &secret) {
    // Byte for byte the payload of the well-known local keys, so the default secret gives them.
    const QByteArray payload =
        QByteArray(R"({"iss":"supabase-demo","role":")") + role + R"(","exp":1983812996})";
    return Jwt::signHs256(payload, secret);
}

[[noreturn]] void fail(const QString &message) {
    throw std::invalid_argument(message.toStdString());
}

void setListen(ServerConfig &config, const QString &value) {
    // Splits at the last colon so IPv6 hosts work: "[::1]:8080" gives host "::1" once the brackets
    // are stripped, and port 8080. No colon (-1) or an empty host (colon at 0) is refused, and
    // "localhost" is the only name accepted; anything else must parse as an IP address.
    const qsizetype colon = value.lastIndexOf(QLatin1Char(':'));
    if (colon <= 0)
        fail(u"--listen expects host:port, got \"%1\""_s.arg(value));
    QString host = value.first(colon);
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
        host = host.sliced(1, host.size() - 2);
    bool ok = false;
    const uint port = value.sliced(colon + 1).toUInt(&ok);
    if (!ok || port > 65535)
        fail(u"--listen: invalid port in \"%1\""_s.arg(value));
    QHostAddress address;
    if (host == u"localhost"_s)
        address = QHostAddress::LocalHost;
    else if (!address.setAddress(host))
        fail(u"--listen: invalid address \"%1\" (use an IP address)"_s.arg(host));
    config.listenAddress = address;
    config.port = static_cast<quint16>(port);
}

int positiveNumber(const QString &option, const QString &value) {
    bool ok = false;
    // Non-integers and values beyond int fail toInt; zero and negatives fail the second test.
    const int number = value.toInt(&ok);
    if (!ok || number <= 0)
        fail(u"%1 expects a positive number, got \"%2\""_s.arg(option, value));
    return number;
}

void apply(ServerConfig &config, const QString &option, const QString &value) {
    // Each option is checked as it is applied, so an environment variable with a bad value fails
    // just as the option would.
    if (option == u"--db-url"_s) {
        config.databaseUrl = value.toUtf8();
    } else if (option == u"--data-dir"_s) {
        if (value.isEmpty())
            fail(u"--data-dir must not be empty"_s);
        config.dataDir = QDir(value).absolutePath();
    } else if (option == u"--listen"_s) {
        setListen(config, value);
    } else if (option == u"--jwt-secret"_s) {
        // Length is counted in UTF-8 bytes, the form in which the secret is stored.
        if (value.toUtf8().size() < ServerConfig::kMinJwtSecretBytes)
            fail(u"--jwt-secret must be at least %1 bytes long"_s.arg(ServerConfig::kMinJwtSecretBytes));
        config.jwtSecret = value.toUtf8();
    } else if (option == u"--redirect-allow"_s) {
        // Replaces the list rather than adding to it, so a command-line value overrides the
        // environment's entirely.
        config.redirectAllowList.clear();
        for (const QString &pattern : value.split(QLatin1Char(','), Qt::SkipEmptyParts))
            config.redirectAllowList.append(pattern.trimmed());
    } else if (option == u"--public-url"_s) {
        const QUrl url(value, QUrl::StrictMode);
        if (!url.isValid() || (url.scheme() != u"http"_s && url.scheme() != u"https"_s) ||
            url.host().isEmpty())
            fail(u"--public-url expects an http(s) address, got \"%1\""_s.arg(value));
        config.publicUrl = value.endsWith(QLatin1Char('/')) ? value.chopped(1) : value;
    } else if (option == u"--allow-local-identity"_s) {
        const QString flag = value.toLower();
        if (flag != u"true"_s && flag != u"1"_s && flag != u"false"_s && flag != u"0"_s)
            fail(u"--allow-local-identity expects true or false, got \"%1\""_s.arg(value));
        config.allowLocalIdentity = flag == u"true"_s || flag == u"1"_s;
    } else if (option == u"--pool-size"_s) {
        config.poolSize = positiveNumber(option, value);
    } else if (option == u"--jwt-expiry"_s) {
        config.jwtExpirySeconds = positiveNumber(option, value);
    } else if (option == u"--shutdown-grace"_s) {
        config.shutdownGraceSeconds = positiveNumber(option, value);
    } else if (!config.identityProviders.apply(option, value)) {
        fail(u"unknown option %1 (see --help)"_s.arg(option));
    }
}

struct Option {
    const char *name;
    const char *environment;
};
// The server's own options with their variables, read in this order from the environment and also
// used to tell known names from unknown ones on the command line.
constexpr Option kOptions[] = {
    {"--db-url", "PLIMZET_DB_URL"},
    {"--data-dir", "PLIMZET_DATA_DIR"},
    {"--listen", "PLIMZET_LISTEN"},
    {"--jwt-secret", "PLIMZET_JWT_SECRET"},
    {"--redirect-allow", "PLIMZET_REDIRECT_ALLOW"},
    {"--public-url", "PLIMZET_PUBLIC_URL"},
    {"--pool-size", "PLIMZET_POOL_SIZE"},
    {"--jwt-expiry", "PLIMZET_JWT_EXPIRY"},
    {"--shutdown-grace", "PLIMZET_SHUTDOWN_GRACE"},
    {"--allow-local-identity", "PLIMZET_ALLOW_LOCAL_IDENTITY"},
};

// Options that take no value on the command line (their environment variable says true or false).
bool isFlag(const QString &option) {
    return option == u"--allow-local-identity"_s;
}

bool isLoopbackHost(const QString &host) {
    if (host.compare(u"localhost"_s, Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

} // namespace

QByteArray ServerConfig::anonKey() const {
    return apiKey("anon", jwtSecret);
}

QByteArray ServerConfig::serviceRoleKey() const {
    return apiKey("service_role", jwtSecret);
}

QString ServerConfig::issuer() const {
    return publicUrl + u"/auth/v1"_s;
}

// Both the listen address and the public URL's host must be loopback; either one reaching other
// machines counts as exposed.
bool ServerConfig::isLoopbackOnly() const {
    return listenAddress.isLoopback() && isLoopbackHost(QUrl(publicUrl).host());
}

QString ServerConfig::exposureProblem() const {
    if (isLoopbackOnly())
        return {};
    const QString where = listenAddress.isLoopback() ? u"public address %1"_s.arg(publicUrl)
                                                     : u"listen address %1"_s.arg(listenAddress.toString());
    if (usesDemoSecret())
        return u"The local demo JWT secret is public and refused on the %1: set --jwt-secret (or "
               "PLIMZET_JWT_SECRET) to a secret of your own of at least %2 bytes."_s.arg(where)
                   .arg(kMinJwtSecretBytes);
    if (localIdentityServed() || hasRealIdentityProviders())
        return {};
    return u"The local identity pages sign anyone in as any e-mail address and are refused on the %1: "
           "configure a real identity provider, or set --allow-local-identity (unsafe) to serve them "
           "anyway."_s.arg(where);
}

QString ServerConfig::usage() {
    return u"Usage: plimzet-server [options]\n"
           "Serves the Plimzet backend (auth, REST, functions, realtime). Without --db-url it runs its own\n"
           "PostgreSQL 15 cluster under the data directory. Every option can also be given as the\n"
           "environment variable in brackets; options win over the environment.\n\n"
           "  --db-url URL          libpq conninfo or URI of an existing database [PLIMZET_DB_URL]\n"
           "  --data-dir DIR        where the embedded cluster lives [PLIMZET_DATA_DIR]\n"
           "                        (default $XDG_DATA_HOME/plimzet-server; /var/lib/plimzet-server as "
           "root)\n"
           "  --listen HOST:PORT    address to serve on [PLIMZET_LISTEN] (default 127.0.0.1:54321)\n"
           "  --jwt-secret SECRET   HS256 secret of access tokens and API keys, 32+ characters\n"
           "                        [PLIMZET_JWT_SECRET] (default: the local demo secret)\n"
           "  --redirect-allow LIST comma-separated allowed redirect patterns [PLIMZET_REDIRECT_ALLOW]\n"
           "                        (default plimzet://**)\n"
           "  --public-url URL      address clients use to reach this server [PLIMZET_PUBLIC_URL]\n"
           "                        (default http://HOST:PORT)\n"
           "  --pool-size N         database connections [PLIMZET_POOL_SIZE] (default 8)\n"
           "  --jwt-expiry SECONDS  access-token lifetime [PLIMZET_JWT_EXPIRY] (default 3600)\n"
           "  --shutdown-grace SECONDS  how long SIGTERM waits for requests in flight\n"
           "                        [PLIMZET_SHUTDOWN_GRACE] (default 10)\n"
           "  --allow-local-identity  UNSAFE: serve the local identity pages, which sign anyone in as\n"
           "                        any e-mail address, on an address other machines reach\n"
           "                        [PLIMZET_ALLOW_LOCAL_IDENTITY=true]\n"
           "Off loopback (a listen or public address other machines reach) the server refuses the\n"
           "local demo JWT secret, and the local identity pages unless --allow-local-identity is set.\n"
           "  --help                show this text\n"_s +
           IdentityProviderSettings::usage();
}

ServerConfig ServerConfig::fromArguments(const QStringList &arguments) {
    ServerConfig config;
    // Environment first, server options before provider options; the command line below is applied
    // afterwards and so overrides them.
    for (const Option &option : kOptions) {
        if (qEnvironmentVariableIsSet(option.environment))
            apply(config, QLatin1String(option.name), qEnvironmentVariable(option.environment));
    }
    for (const IdentityProviderSettings::Option &option : IdentityProviderSettings::options()) {
        if (qEnvironmentVariableIsSet(option.environment))
            apply(config, QLatin1String(option.name), qEnvironmentVariable(option.environment));
    }
    // arguments[0] is the program name. "--pool-size=16" and "--pool-size 16" set the same value.
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        QString option = arguments[i];
        QString value;
        const qsizetype eq = option.indexOf(QLatin1Char('='));
        // With a '=', the part after it is the value, possibly empty as in "--name="; the name is
        // then checked only by apply().
        if (option.startsWith(u"--"_s) && eq > 0) {
            value = option.sliced(eq + 1);
            option.truncate(eq);
        } else {
            if (!option.startsWith(u"--"_s))
                fail(u"unexpected argument \"%1\" (see --help)"_s.arg(option));
            const auto &providerOptions = IdentityProviderSettings::options();
            // Names are checked here so that the next argument is not consumed as the value of a
            // mistyped option.
            const bool known =
                std::any_of(std::begin(kOptions), std::end(kOptions),
                            [&](const Option &o) { return option == QLatin1String(o.name); }) ||
                std::any_of(providerOptions.begin(), providerOptions.end(),
                            [&](const auto &o) { return option == QLatin1String(o.name); });
            if (!known)
                fail(u"unknown option %1 (see --help)"_s.arg(option));
            // A bare flag means true; setting it false on the command line needs the = form.
            if (isFlag(option)) {
                apply(config, option, u"true"_s);
                continue;
            }
            if (i + 1 >= arguments.size())
                fail(u"%1 needs a value"_s.arg(option));
            value = arguments[++i];
        }
        apply(config, option, value);
    }
    // Runs once all sources are applied, so a provider's options may come partly from the
    // environment and partly from arguments.
    config.identityProviders.finish();
    if (config.dataDir.isEmpty()) {
        // As root the cluster runs as the postgres user, which cannot enter root's home.
        config.dataDir = ::geteuid() == 0
                             ? u"/var/lib/plimzet-server"_s
                             : QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
                                   u"/plimzet-server"_s;
    }
    if (config.publicUrl.isEmpty()) {
        QString host = config.listenAddress.toString();
        if (config.listenAddress.protocol() == QAbstractSocket::IPv6Protocol)
            host = QLatin1Char('[') + host + QLatin1Char(']');
        config.publicUrl = u"http://%1:%2"_s.arg(host).arg(config.port);
    }
    // Checked last, after publicUrl has its default, since isLoopbackOnly reads it.
    if (const QString problem = config.exposureProblem(); !problem.isEmpty())
        fail(problem);
    return config;
}

} // namespace plimzet::server
