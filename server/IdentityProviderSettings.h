#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace plimzet::server {

// One real identity provider the server signs people in with.
struct IdentityProviderConfig {
    enum class Kind { OpenIdConnect, Apple };

    QString name; // as /authorize?provider= names it: "google", "apple", or the operator's own name
    Kind kind = Kind::OpenIdConnect;
    QString issuer;           // its discovery document is issuer + "/.well-known/openid-configuration"
    QString clientId;         // Apple: the services id
    QByteArray clientSecret;  // OpenID Connect only; Apple's is made from the key below
    QStringList audiences;    // also accepted as "aud" of tokens a native app obtained (id_token grant)
    QString teamId;           // Apple
    QString keyId;            // Apple
    QByteArray privateKeyPem; // Apple: the ".p8" key
};

// The identity-provider options of plimzet-server, each also an environment variable:
//   Google:  --google-client-id, --google-client-secret, --google-client-secret-file,
//            --google-issuer (default https://accounts.google.com), --google-audiences
//   Apple:   --apple-services-id, --apple-team-id, --apple-key-id, --apple-key-file,
//            --apple-issuer (default https://appleid.apple.com), --apple-audiences
//   Any other OpenID Connect provider: --oidc-name (default "oidc"), --oidc-issuer,
//            --oidc-client-id, --oidc-client-secret, --oidc-client-secret-file
//   --provider-refresh-min: the shortest time between two fetches of a provider's documents.
// A provider is configured by giving its client id; it then needs the rest of its options.
// Failures throw std::invalid_argument with a sentence for the operator.
class IdentityProviderSettings {
public:
    struct Option {
        const char *name;
        const char *environment;
    };
    static const QList<Option> &options();

    IdentityProviderSettings();

    // False when the option is not one of these.
    bool apply(const QString &option, const QString &value);
    // Checks what was given as a whole (a provider with a client id needs the rest of its
    // options; issuers are https, or http on a loopback host) and loads the files it names.
    void finish();
    static QString usage();

    // The configured providers, after finish().
    QList<IdentityProviderConfig> providers;
    int refreshSeconds = 60;

private:
    IdentityProviderConfig m_google;
    IdentityProviderConfig m_apple;
    IdentityProviderConfig m_oidc;
    QString m_appleKeyFile;
};

} // namespace plimzet::server
