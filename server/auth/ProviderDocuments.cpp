/*
 * Fetches and caches a provider's OpenID discovery document and its JWKS. Each has its own Cached
 * record of when it was fetched, how long it holds and whether a fetch is running. metadata() and
 * keysFor() decide when to refetch. fetchOnce lets only one fetch of each kind run while other
 * callers wait for the fetched signal, and a failed refetch falls back to the cached copy when one
 * exists. Lifetimes come from Cache-Control max-age, clamped between the refresh floor and one
 * day.
 */
#include "ProviderDocuments.h"

#include "Logging.h"
#include "ProviderError.h"

#include <QCoroSignal>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QRegularExpression>
#include <algorithm>

namespace plimzet::server {

using namespace Qt::Literals::StringLiterals;

namespace {

// Every problem with a document is reported as an Unreachable ProviderError.
[[noreturn]] void unusable(const QString &what) {
    throw ProviderError(ProviderError::Kind::Unreachable, what);
}

QJsonObject jsonObject(const ProviderHttp::Reply &reply, const QString &what) {
    // Only 200 counts; any other status is refused.
    if (reply.status != 200)
        unusable(u"%1 answered HTTP %2"_s.arg(what).arg(reply.status));
    const QJsonDocument document = QJsonDocument::fromJson(reply.body);
    if (!document.isObject())
        unusable(u"%1 is not a JSON object"_s.arg(what));
    return document.object();
}

bool contains(const QJsonValue &list, const QString &item) {
    const QJsonArray array = list.toArray();
    return std::any_of(array.begin(), array.end(), [&](const QJsonValue &v) { return v.toString() == item; });
}

} // namespace

bool ProviderDocuments::Cached::due() const {
    // A document never fetched is always due; otherwise it is due once its lifetime has passed.
    return !has || fetchedAt.elapsed() >= lifetimeMs;
}

bool ProviderDocuments::Cached::mayRefetch(int minRefreshSeconds) const {
    // fetchedAt starts when a fetch begins, whether it succeeds or not, so attempts are spaced at
    // least minRefreshSeconds apart. With a floor of 60 and a failed fetch 20 s ago, no new
    // attempt is made for another 40 s.
    return !fetchedAt.isValid() || fetchedAt.elapsed() >= qint64(minRefreshSeconds) * 1000;
}

ProviderDocuments::ProviderDocuments(QString issuer, ProviderHttp &http, int minRefreshSeconds,
                                     QObject *parent)
    : QObject(parent), m_issuer(std::move(issuer)), m_http(http), m_minRefreshSeconds(minRefreshSeconds) {}

qint64 ProviderDocuments::lifetimeFrom(const QByteArray &cacheControl) const {
    static const QRegularExpression maxAge(u"max-age=(\\d+)"_s);
    const QRegularExpressionMatch match = maxAge.match(QString::fromLatin1(cacheControl));
    // Without max-age the lifetime is one hour. With a floor of 300, max-age=60 gives 300000 ms,
    // and max-age=172800 gives 86400000 ms.
    const qint64 seconds = match.hasMatch() ? match.captured(1).toLongLong() : 3600;
    return std::clamp<qint64>(seconds, m_minRefreshSeconds, 24 * 3600) * 1000;
}

QCoro::Task<void> ProviderDocuments::fetchOnce(bool jwks) {
    // The QPointer tells whether this object was destroyed while a fetch or wait was suspended;
    // the shared state is touched only while it still exists.
    const QPointer<ProviderDocuments> self(this);
    Cached &state = jwks ? m_keysState : m_metadataState;
    // A caller that arrives during a fetch waits for fetched signals until that fetch ends, then
    // returns without that fetch's error; its own caller then reads whatever the cache holds.
    if (state.fetching) {
        while (self && state.fetching)
            co_await qCoro(this, &ProviderDocuments::fetched);
        co_return;
    }
    state.fetching = true;
    try {
        if (jwks)
            co_await fetchJwks();
        else
            co_await fetchMetadata();
    } catch (...) {
        // On failure the flag is cleared and waiters are woken before rethrowing; otherwise they
        // would keep waiting for a fetch that never ends.
        if (self) {
            state.fetching = false;
            Q_EMIT fetched();
        }
        throw;
    }
    if (!self)
        co_return;
    state.fetching = false;
    Q_EMIT fetched();
}

QCoro::Task<void> ProviderDocuments::fetchMetadata() {
    // The attempt time is recorded before the request, so mayRefetch throttles failed attempts as
    // well.
    m_metadataState.fetchedAt.start();
    const QString what = u"The discovery document of %1"_s.arg(m_issuer);
    const ProviderHttp::Reply reply =
        co_await m_http.get(QUrl(m_issuer + u"/.well-known/openid-configuration"_s));
    const QJsonObject document = jsonObject(reply, what);
    // The document must speak for the issuer it was asked about (OpenID Connect Discovery 4.3).
    if (document.value("issuer").toString() != m_issuer)
        unusable(u"%1 names the issuer \"%2\""_s.arg(what, document.value("issuer").toString()));
    Metadata metadata;
    metadata.authorizationEndpoint = QUrl(document.value("authorization_endpoint").toString());
    metadata.tokenEndpoint = QUrl(document.value("token_endpoint").toString());
    metadata.jwksUri = QUrl(document.value("jwks_uri").toString());
    const QUrl issuerUrl(m_issuer);
    for (const QUrl *endpoint :
         {&metadata.authorizationEndpoint, &metadata.tokenEndpoint, &metadata.jwksUri}) {
        // Endpoints use the issuer's scheme: an https issuer never hands its secrets to http.
        if (!endpoint->isValid() || endpoint->host().isEmpty() || endpoint->scheme() != issuerUrl.scheme())
            unusable(u"%1 lacks a usable authorization_endpoint, token_endpoint or jwks_uri"_s.arg(what));
    }
    metadata.pkceS256 = contains(document.value("code_challenge_methods_supported"), u"S256"_s);
    const QJsonValue methods = document.value("token_endpoint_auth_methods_supported");
    // client_secret_post is chosen only when the list exists, lacks client_secret_basic and names
    // client_secret_post. With ["client_secret_post","client_secret_basic"], basic stays in use.
    metadata.clientSecretPost = methods.isArray() && !contains(methods, u"client_secret_basic"_s) &&
                                contains(methods, u"client_secret_post"_s);
    // The cache is replaced only after every check has passed, so a rejected document leaves the
    // previous copy in place.
    m_metadata = metadata;
    m_metadataState.lifetimeMs = lifetimeFrom(reply.cacheControl);
    m_metadataState.has = true;
}

QCoro::Task<void> ProviderDocuments::fetchJwks() {
    // The key set needs jwks_uri, so the discovery document is fetched or reused first. A failure
    // there leaves the keys' fetchedAt untouched.
    const Metadata metadata = co_await this->metadata();
    m_keysState.fetchedAt.start();
    // Counts attempts, including those that fail.
    ++m_jwksFetches;
    const ProviderHttp::Reply reply = co_await m_http.get(metadata.jwksUri);
    const JwksVerifier keys(jsonObject(reply, u"The key set of %1"_s.arg(m_issuer)));
    // A set with a keyCount of zero is refused and the previous keys are kept.
    if (keys.keyCount() == 0)
        unusable(u"The key set of %1 has no key this server can use"_s.arg(m_issuer));
    m_keys = keys;
    m_keysState.lifetimeMs = lifetimeFrom(reply.cacheControl);
    m_keysState.has = true;
}

QCoro::Task<ProviderDocuments::Metadata> ProviderDocuments::metadata() {
    // A fetch happens when the document is due and either a fetch is already running, which the
    // caller then joins, or the throttle allows a new one.
    if (m_metadataState.due() &&
        (m_metadataState.fetching || m_metadataState.mayRefetch(m_minRefreshSeconds))) {
        try {
            co_await fetchOnce(false);
        } catch (const ProviderError &error) {
            // The error reaches the caller only when no copy exists; otherwise it is logged and
            // the older copy is served.
            if (!m_metadataState.has)
                throw;
            qCWarning(lcAuth, "%s; the cached copy is used", error.what());
        }
    }
    // Also reached when the document is due but throttled with nothing cached, such as a second
    // call made within minRefreshSeconds of a failed first fetch.
    if (!m_metadataState.has)
        unusable(u"The discovery document of %1 could not be fetched"_s.arg(m_issuer));
    // Copies: returning the members themselves would let the task move the cache away.
    co_return Metadata(m_metadata);
}

QCoro::Task<JwksVerifier> ProviderDocuments::keysFor(QByteArray token) {
    // A token whose key the cached set lacks forces a refetch before the lifetime ends; the
    // throttle still limits how often that happens.
    const bool unknownKey = m_keys && !m_keys->hasKeyFor(token);
    if ((m_keysState.due() || unknownKey) &&
        (m_keysState.fetching || m_keysState.mayRefetch(m_minRefreshSeconds))) {
        try {
            co_await fetchOnce(true);
        } catch (const ProviderError &error) {
            if (!m_keys)
                throw;
            qCWarning(lcAuth, "%s; the cached keys are used", error.what());
        }
    }
    if (!m_keys)
        unusable(u"The keys of %1 could not be fetched"_s.arg(m_issuer));
    co_return JwksVerifier(*m_keys);
}

} // namespace plimzet::server
