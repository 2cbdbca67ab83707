#pragma once

#include "ProviderHttp.h"
#include "jwt/JwksVerifier.h"

#include <QCoroTask>
#include <QElapsedTimer>
#include <QObject>
#include <QUrl>
#include <optional>

namespace plimzet::server {

// One identity provider's discovery document (issuer + "/.well-known/openid-configuration") and
// its key set (the document's jwks_uri), fetched when first needed and kept for as long as the
// provider's Cache-Control allows (one hour when it says nothing, at least `minRefreshSeconds`,
// at most a day). The keys are fetched again early when a token names a key the cached set
// lacks (the provider rotated its keys), but never twice within `minRefreshSeconds`: a stream
// of tokens with made-up key ids costs the provider one request a minute at most. Requests that
// arrive while a fetch is under way wait for it. When a fetch fails the cached copy, if any, is
// used on. Failures throw ProviderError (Unreachable when nothing usable is at hand).
class ProviderDocuments : public QObject {
    Q_OBJECT
public:
    struct Metadata {
        QUrl authorizationEndpoint;
        QUrl tokenEndpoint;
        QUrl jwksUri;
        bool pkceS256 = false;         // code_challenge_methods_supported has "S256"
        bool clientSecretPost = false; // the token endpoint takes the secret in the form, not Basic
    };

    ProviderDocuments(QString issuer, ProviderHttp &http, int minRefreshSeconds, QObject *parent = nullptr);

    QCoro::Task<Metadata> metadata();
    // A verifier that holds a key for the token when the provider publishes one.
    QCoro::Task<JwksVerifier> keysFor(QByteArray token);

    int jwksFetches() const { return m_jwksFetches; }

Q_SIGNALS:
    void fetched();

private:
    struct Cached {
        QElapsedTimer fetchedAt; // of the last attempt, successful or not
        qint64 lifetimeMs = 0;
        bool has = false;
        bool fetching = false;
        bool due() const;
        bool mayRefetch(int minRefreshSeconds) const;
    };
    // Fetches the document unless a fetch of it is under way, in which case it waits for that one.
    QCoro::Task<void> fetchOnce(bool jwks);
    QCoro::Task<void> fetchMetadata();
    QCoro::Task<void> fetchJwks();
    qint64 lifetimeFrom(const QByteArray &cacheControl) const;

    QString m_issuer;
    ProviderHttp &m_http;
    int m_minRefreshSeconds;
    Metadata m_metadata;
    Cached m_metadataState;
    std::optional<JwksVerifier> m_keys;
    Cached m_keysState;
    int m_jwksFetches = 0;
};

} // namespace plimzet::server
