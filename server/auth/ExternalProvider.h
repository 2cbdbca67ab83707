#pragma once

#include "IdentityProviderSettings.h"
#include "ProviderDocuments.h"
#include "ProviderHttp.h"

#include <QByteArray>
#include <QCoroTask>
#include <QJsonObject>
#include <QUrl>
#include <memory>

namespace plimzet::server {

// A real identity provider reached over the network: Google or another OpenID Connect provider,
// or Apple. It sends the browser to the provider with a fresh nonce (and a PKCE challenge where
// the provider announces S256), exchanges the code the provider returns for an ID token, and
// verifies that token against the provider's published keys: signature (RS256, ES256), issuer,
// audience, expiry and issue time with a minute of leeway, and the nonce of this very sign-in.
// Failures throw ProviderError.
class ExternalProvider {
public:
    ExternalProvider(IdentityProviderConfig config, ProviderHttp &http, int minRefreshSeconds);

    const IdentityProviderConfig &config() const { return m_config; }
    const QString &name() const { return m_config.name; }
    bool isApple() const { return m_config.kind == IdentityProviderConfig::Kind::Apple; }

    struct Authorization {
        QUrl url; // the provider's authorization endpoint with every parameter but "state"
        QString nonce;
        QString codeVerifier; // empty when the provider takes no PKCE
    };
    // Fails (Unreachable) before anything is stored when the provider's discovery document
    // cannot be had.
    QCoro::Task<Authorization> authorize(QString redirectUri);

    // The claims of the ID token the code is exchanged for, verified, its nonce equal to `nonce`.
    QCoro::Task<QJsonObject> exchange(QString code, QString codeVerifier, QString nonce, QString redirectUri);

    // The claims of an ID token that a native app obtained, verified against the client id and
    // the configured audiences. Its nonce is the caller's to check.
    QCoro::Task<QJsonObject> verify(QByteArray token);

    // Whether the provider vouches for the address in these claims: Apple verifies every address
    // it hands out; the others say so with "email_verified".
    bool vouchesForEmail(const QJsonObject &claims) const;

    int jwksFetches() const { return m_documents->jwksFetches(); }

private:
    QCoro::Task<QJsonObject> verified(QByteArray token, QStringList audiences);

    IdentityProviderConfig m_config;
    ProviderHttp &m_http;
    std::unique_ptr<ProviderDocuments> m_documents;
};

} // namespace plimzet::server
