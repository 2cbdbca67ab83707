/*
 * Collects identity-provider settings from options. options() pairs each option with its
 * environment variable. apply() stores one option's value into the Google, Apple or generic OIDC
 * config and answers whether it knew the option. finish() checks how the values combine and
 * rebuilds the providers list from the configured ones, so it must follow every apply() call. All
 * errors are thrown as std::invalid_argument with a message naming the option, and usage() returns
 * the help text.
 */
#include "IdentityProviderSettings.h"

#include "jwt/EcKey.h"

#include <QFile>
#include <QHostAddress>
#include <QRegularExpression>
#include <QUrl>
#include <stdexcept>

namespace plimzet::server {

using namespace Qt::Literals::StringLiterals;

namespace {

// Every validation failure goes through here, so callers catch a single exception type and read
// the message from what().
[[noreturn]] void fail(const QString &message) {
    throw std::invalid_argument(message.toStdString());
}

// The file is read whole, as bytes. An unreadable path fails with the option, the path and Qt's
// error string.
QByteArray readFile(const QString &option, const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        fail(u"%1: cannot read \"%2\": %3"_s.arg(option, path, file.errorString()));
    return file.readAll();
}

// A secret file usually ends with a newline that is not part of the secret.
QByteArray secretFromFile(const QString &option, const QString &path) {
    QByteArray secret = readFile(option, path);
    // Every trailing CR and LF is removed, so "s3cret\r\n" becomes "s3cret". Other whitespace
    // stays, and a file holding only newlines counts as empty.
    while (secret.endsWith('\n') || secret.endsWith('\r'))
        secret.chop(1);
    if (secret.isEmpty())
        fail(u"%1: \"%2\" is empty"_s.arg(option, path));
    return secret;
}

// Pieces are split on commas, empty ones are skipped, and each is trimmed: ",a, b" gives "a" and
// "b".
QStringList list(const QString &value) {
    QStringList items;
    for (const QString &item : value.split(QLatin1Char(','), Qt::SkipEmptyParts))
        items.append(item.trimmed());
    return items;
}

bool isLoopbackHost(const QString &host) {
    if (host == u"localhost"_s)
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

// Providers are reached over https; plain http only on this machine, where a test or a
// development provider runs.
void checkIssuer(const QString &option, const QString &issuer) {
    const QUrl url(issuer, QUrl::StrictMode);
    // A path in the issuer is allowed. A query, a fragment, or a missing host is refused.
    if (!url.isValid() || url.host().isEmpty() || url.hasQuery() || url.hasFragment())
        fail(u"%1 expects an https address, got \"%2\""_s.arg(option, issuer));
    if (url.scheme() != u"https"_s && !(url.scheme() == u"http"_s && isLoopbackHost(url.host())))
        fail(u"%1 must be an https address (http only on a loopback host), got \"%2\""_s.arg(option, issuer));
}

QString withoutTrailingSlash(const QString &value) {
    return value.endsWith(QLatin1Char('/')) ? value.chopped(1) : value;
}

} // namespace

IdentityProviderSettings::IdentityProviderSettings() {
    // Google and Apple start with their public issuers, so they only need client settings. OIDC
    // starts with no issuer and must be given one.
    m_google = {u"google"_s,
                IdentityProviderConfig::Kind::OpenIdConnect,
                u"https://accounts.google.com"_s,
                {},
                {},
                {},
                {},
                {},
                {}};
    m_apple = {
        u"apple"_s, IdentityProviderConfig::Kind::Apple, u"https://appleid.apple.com"_s, {}, {}, {}, {}, {},
        {}};
    // The generic provider's name defaults to "oidc" until --oidc-name changes it.
    m_oidc = {u"oidc"_s, IdentityProviderConfig::Kind::OpenIdConnect, {}, {}, {}, {}, {}, {}, {}};
}

const QList<IdentityProviderSettings::Option> &IdentityProviderSettings::options() {
    // The list is built once, on first call, as a function-local static.
    static const QList<Option> all{
        {"--google-client-id", "PLIMZET_GOOGLE_CLIENT_ID"},
        {"--google-client-secret", "PLIMZET_GOOGLE_CLIENT_SECRET"},
        {"--google-client-secret-file", "PLIMZET_GOOGLE_CLIENT_SECRET_FILE"},
        {"--google-issuer", "PLIMZET_GOOGLE_ISSUER"},
        {"--google-audiences", "PLIMZET_GOOGLE_AUDIENCES"},
        {"--apple-services-id", "PLIMZET_APPLE_SERVICES_ID"},
        {"--apple-team-id", "PLIMZET_APPLE_TEAM_ID"},
        {"--apple-key-id", "PLIMZET_APPLE_KEY_ID"},
        {"--apple-key-file", "PLIMZET_APPLE_KEY_FILE"},
        {"--apple-issuer", "PLIMZET_APPLE_ISSUER"},
        {"--apple-audiences", "PLIMZET_APPLE_AUDIENCES"},
        {"--oidc-name", "PLIMZET_OIDC_NAME"},
        {"--oidc-issuer", "PLIMZET_OIDC_ISSUER"},
        {"--oidc-client-id", "PLIMZET_OIDC_CLIENT_ID"},
        {"--oidc-client-secret", "PLIMZET_OIDC_CLIENT_SECRET"},
        {"--oidc-client-secret-file", "PLIMZET_OIDC_CLIENT_SECRET_FILE"},
        {"--provider-refresh-min", "PLIMZET_PROVIDER_REFRESH_MIN"},
    };
    return all;
}

bool IdentityProviderSettings::apply(const QString &option, const QString &value) {
    // Ids, names and issuers are trimmed. Secrets given inline keep the value's bytes exactly.
    if (option == u"--google-client-id"_s)
        m_google.clientId = value.trimmed();
    else if (option == u"--google-client-secret"_s)
        m_google.clientSecret = value.toUtf8();
    else if (option == u"--google-client-secret-file"_s)
        m_google.clientSecret = secretFromFile(option, value);
    else if (option == u"--google-issuer"_s)
        m_google.issuer = withoutTrailingSlash(value.trimmed());
    else if (option == u"--google-audiences"_s)
        m_google.audiences = list(value);
    else if (option == u"--apple-services-id"_s)
        m_apple.clientId = value.trimmed();
    else if (option == u"--apple-team-id"_s)
        m_apple.teamId = value.trimmed();
    else if (option == u"--apple-key-id"_s)
        m_apple.keyId = value.trimmed();
    else if (option == u"--apple-key-file"_s)
        m_appleKeyFile = value;
    else if (option == u"--apple-issuer"_s)
        m_apple.issuer = withoutTrailingSlash(value.trimmed());
    else if (option == u"--apple-audiences"_s)
        m_apple.audiences = list(value);
    else if (option == u"--oidc-name"_s)
        m_oidc.name = value.trimmed().toLower();
    else if (option == u"--oidc-issuer"_s)
        m_oidc.issuer = withoutTrailingSlash(value.trimmed());
    else if (option == u"--oidc-client-id"_s)
        m_oidc.clientId = value.trimmed();
    else if (option == u"--oidc-client-secret"_s)
        m_oidc.clientSecret = value.toUtf8();
    else if (option == u"--oidc-client-secret-file"_s)
        m_oidc.clientSecret = secretFromFile(option, value);
    else if (option == u"--provider-refresh-min"_s) {
        bool ok = false;
        // The value is stored unchanged in refreshSeconds. Zero, negative numbers and non-numbers
        // such as "1m" fail.
        refreshSeconds = value.toInt(&ok);
        if (!ok || refreshSeconds <= 0)
            fail(u"--provider-refresh-min expects a positive number, got \"%1\""_s.arg(value));
    } else
        return false;
    // An unknown option gives false and leaves all settings unchanged.
    return true;
}

void IdentityProviderSettings::finish() {
    // providers is rebuilt from empty, so calling finish() twice does not duplicate entries.
    providers.clear();
    // Google and OIDC follow the same rules here. Apple is checked separately because it needs a
    // key file and team and key ids.
    for (IdentityProviderConfig *provider : {&m_google, &m_oidc}) {
        const QString prefix = u"--"_s + (provider == &m_google ? u"google"_s : u"oidc"_s);
        if (provider->clientId.isEmpty()) {
            // A secret without a client id is an error for both providers. An issuer alone is an
            // error only for OIDC, because Google always carries its default issuer.
            if (!provider->clientSecret.isEmpty() || (provider == &m_oidc && !provider->issuer.isEmpty()))
                fail(u"%1-client-id is needed with the other %1 options"_s.arg(prefix));
            continue;
        }
        // For Google this fails only when --google-issuer was given an empty value.
        if (provider->issuer.isEmpty())
            fail(u"%1-issuer is needed with %1-client-id"_s.arg(prefix));
        if (provider->clientSecret.isEmpty())
            fail(u"%1-client-secret or %1-client-secret-file is needed with %1-client-id"_s.arg(prefix));
        checkIssuer(prefix + u"-issuer"_s, provider->issuer);
        // The config is copied into the list, so later apply() calls do not change providers until
        // finish() runs again.
        providers.append(*provider);
    }
    // A name has up to 32 characters: a lower-case letter or digit first, then letters, digits,
    // '_' or '-'. "my-idp" passes, and "_idp" fails.
    static const QRegularExpression name(u"^[a-z0-9][a-z0-9_-]{0,31}$"_s);
    // This is checked only when OIDC is configured, and it refuses the two built-in names so OIDC
    // cannot share a name with them.
    if (!m_oidc.clientId.isEmpty() &&
        (!name.match(m_oidc.name).hasMatch() || m_oidc.name == u"google"_s || m_oidc.name == u"apple"_s))
        fail(u"--oidc-name must be a short lower-case word other than google and apple, got \"%1\""_s.arg(
            m_oidc.name));

    // Any one of these four values turns Apple on, and then all four are required. Audiences or an
    // issuer alone do not turn Apple on.
    const bool appleGiven = !m_apple.clientId.isEmpty() || !m_apple.teamId.isEmpty() ||
                            !m_apple.keyId.isEmpty() || !m_appleKeyFile.isEmpty();
    if (appleGiven) {
        if (m_apple.clientId.isEmpty() || m_apple.teamId.isEmpty() || m_apple.keyId.isEmpty() ||
            m_appleKeyFile.isEmpty())
            fail(u"Apple sign-in needs --apple-services-id, --apple-team-id, --apple-key-id and "
                 "--apple-key-file together"_s);
        // Apple's issuer is checked only when Apple is enabled.
        checkIssuer(u"--apple-issuer"_s, m_apple.issuer);
        // apply() only stores the path, so the last path given is the one read here.
        m_apple.privateKeyPem = readFile(u"--apple-key-file"_s, m_appleKeyFile);
        try {
            // The parsed key is thrown away. The call only confirms that EcKey accepts the PEM, so
            // a bad file fails here rather than when the key is first used.
            EcKey::fromPem(m_apple.privateKeyPem);
        } catch (const std::runtime_error &error) {
            fail(u"--apple-key-file \"%1\" is not the .p8 key Apple gives out (%2)"_s.arg(
                m_appleKeyFile, QString::fromUtf8(error.what())));
        }
        // When Apple is enabled, it comes after Google and OIDC in providers.
        providers.append(m_apple);
    }
}

QString IdentityProviderSettings::usage() {
    // Each line shows an option, its environment variable in brackets and any default. The issuer
    // defaults printed here match the ones the constructor sets.
    return u"\nReal identity providers (without them, local pages stand in for Google and Apple):\n"
           "  --google-client-id ID       OAuth client of the Google project [PLIMZET_GOOGLE_CLIENT_ID]\n"
           "  --google-client-secret S    its secret [PLIMZET_GOOGLE_CLIENT_SECRET], or\n"
           "  --google-client-secret-file FILE   read from a file [PLIMZET_GOOGLE_CLIENT_SECRET_FILE]\n"
           "  --google-issuer URL         [PLIMZET_GOOGLE_ISSUER] (default https://accounts.google.com)\n"
           "  --google-audiences LIST     more client ids accepted in id_token grants "
           "[PLIMZET_GOOGLE_AUDIENCES]\n"
           "  --apple-services-id ID      the Services ID [PLIMZET_APPLE_SERVICES_ID]\n"
           "  --apple-team-id ID          [PLIMZET_APPLE_TEAM_ID]\n"
           "  --apple-key-id ID           id of the Sign in with Apple key [PLIMZET_APPLE_KEY_ID]\n"
           "  --apple-key-file FILE       that key, the .p8 file [PLIMZET_APPLE_KEY_FILE]\n"
           "  --apple-issuer URL          [PLIMZET_APPLE_ISSUER] (default https://appleid.apple.com)\n"
           "  --apple-audiences LIST      bundle ids accepted in id_token grants [PLIMZET_APPLE_AUDIENCES]\n"
           "  --oidc-name NAME            provider name of another OpenID Connect provider "
           "[PLIMZET_OIDC_NAME]\n"
           "                              (default oidc)\n"
           "  --oidc-issuer URL           its issuer [PLIMZET_OIDC_ISSUER]\n"
           "  --oidc-client-id ID         [PLIMZET_OIDC_CLIENT_ID]\n"
           "  --oidc-client-secret S      [PLIMZET_OIDC_CLIENT_SECRET], or\n"
           "  --oidc-client-secret-file FILE   [PLIMZET_OIDC_CLIENT_SECRET_FILE]\n"
           "  --provider-refresh-min SECONDS   shortest time between two fetches of a provider's\n"
           "                              discovery document or keys [PLIMZET_PROVIDER_REFRESH_MIN] "
           "(default 60)\n"_s;
}

} // namespace plimzet::server
