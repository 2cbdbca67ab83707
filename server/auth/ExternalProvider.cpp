/*
 * Runs the OpenID Connect authorization-code sign-in against one configured provider and verifies
 * its ID tokens. authorize builds the redirect URL with a fresh nonce, plus a PKCE verifier when
 * the discovery metadata allows S256. The caller keeps both and passes them back to exchange.
 * exchange posts the code to the token endpoint with client authentication and checks the ID token
 * it returns against that nonce. verify takes tokens the client obtained itself, for the client id
 * or any extra configured audience. Both paths end in verified, which fetches keys from
 * ProviderDocuments and applies signature and claim checks.
 */
#include "ExternalProvider.h"

#include "AppleClientSecret.h"
#include "IdTokenClaims.h"
#include "ProviderError.h"
#include "RedirectUrl.h"
#include "jwt/Jwt.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QJsonDocument>
#include <QRandomGenerator>

namespace plimzet::server {

using namespace Qt::Literals::StringLiterals;

namespace {

// Fills 32 bytes from the system generator and base64url-encodes them; both nonces and PKCE
// verifiers come from here.
QString randomToken() {
    QByteArray bytes(32, '\0');
    QRandomGenerator::system()->generate(bytes.begin(), bytes.end());
    return QString::fromLatin1(Jwt::base64Url(bytes));
}

using Item = std::pair<QString, QString>;

RedirectUrl::Items codeForm(const QString &code, const QString &redirectUri, const QString &clientId) {
    return {{"grant_type", "authorization_code"},
            {"code", code},
            {"redirect_uri", redirectUri},
            {"client_id", clientId}};
}

// The ID token of the token endpoint's answer.
QByteArray idTokenFrom(const ProviderHttp::Reply &reply, const QString &issuer) {
    // The body is parsed before the status check so the refusal message can carry the provider's
    // error fields. A 5xx status counts as unreachable, and any other status besides 200 as a
    // refused code.
    const QJsonObject answer = QJsonDocument::fromJson(reply.body).object();
    if (reply.status >= 500)
        throw ProviderError(ProviderError::Kind::Unreachable,
                            u"The token endpoint of %1 answered HTTP %2"_s.arg(issuer).arg(reply.status));
    if (reply.status != 200)
        throw ProviderError(
            ProviderError::Kind::Refused,
            u"%1 refused the code: %2 %3"_s
                .arg(issuer, answer.value("error").toString(), answer.value("error_description").toString())
                .trimmed());
    const QByteArray idToken = answer.value("id_token").toString().toLatin1();
    if (idToken.isEmpty())
        throw ProviderError(ProviderError::Kind::BadToken, u"%1 answered no ID token"_s.arg(issuer));
    return idToken;
}

qint64 now() {
    return QDateTime::currentSecsSinceEpoch();
}

} // namespace

// m_config.issuer is read after the move, so m_config must be declared before m_documents for it
// to be initialised by then.
ExternalProvider::ExternalProvider(IdentityProviderConfig config, ProviderHttp &http, int minRefreshSeconds)
    : m_config(std::move(config)), m_http(http),
      m_documents(std::make_unique<ProviderDocuments>(m_config.issuer, http, minRefreshSeconds)) {}

QCoro::Task<ExternalProvider::Authorization> ExternalProvider::authorize(QString redirectUri) {
    const ProviderDocuments::Metadata metadata = co_await m_documents->metadata();
    Authorization authorization;
    authorization.nonce = randomToken();
    RedirectUrl::Items items{{"response_type", "code"},
                             {"client_id", m_config.clientId},
                             {"redirect_uri", redirectUri},
                             {"nonce", authorization.nonce}};
    if (isApple()) {
        // Apple sends the name only to a form_post answer, and only on the first authorization.
        items.append(Item(u"scope"_s, u"name email"_s));
        items.append(Item(u"response_mode"_s, u"form_post"_s));
    } else {
        items.append(Item(u"scope"_s, u"openid email profile"_s));
    }
    // The challenge is the base64url SHA-256 of the verifier's text. Without S256 support,
    // codeVerifier stays empty and exchange sends no verifier.
    if (metadata.pkceS256) {
        authorization.codeVerifier = randomToken();
        const QByteArray challenge = Jwt::base64Url(
            QCryptographicHash::hash(authorization.codeVerifier.toLatin1(), QCryptographicHash::Sha256));
        items.append(Item(u"code_challenge"_s, QString::fromLatin1(challenge)));
        items.append(Item(u"code_challenge_method"_s, u"S256"_s));
    }
    authorization.url = RedirectUrl::withQuery(metadata.authorizationEndpoint, items);
    co_return authorization;
}

QCoro::Task<QJsonObject> ExternalProvider::exchange(QString code, QString codeVerifier, QString nonce,
                                                    QString redirectUri) {
    const ProviderDocuments::Metadata metadata = co_await m_documents->metadata();
    RedirectUrl::Items form = codeForm(code, redirectUri, m_config.clientId);
    if (!codeVerifier.isEmpty())
        form.append(Item(u"code_verifier"_s, codeVerifier));
    ProviderHttp::Headers headers;
    // Apple receives a freshly signed client secret on every exchange. Other providers get the
    // secret in the form when the metadata allows it, and otherwise in an HTTP Basic header.
    if (isApple()) {
        form.append(Item(u"client_secret"_s, QString::fromLatin1(AppleClientSecret::make(m_config, now()))));
    } else if (metadata.clientSecretPost) {
        form.append(Item(u"client_secret"_s, QString::fromUtf8(m_config.clientSecret)));
    } else {
        // client_secret_basic: both parts form-encoded before they are joined (RFC 6749 2.3.1).
        const QByteArray credentials =
            QUrl::toPercentEncoding(m_config.clientId) + ':' + QUrl::toPercentEncoding(m_config.clientSecret);
        headers.append(std::pair<QByteArray, QByteArray>(QByteArrayLiteral("Authorization"),
                                                         "Basic " + credentials.toBase64()));
    }
    const ProviderHttp::Reply reply =
        co_await m_http.postForm(metadata.tokenEndpoint, RedirectUrl::encode(form), headers);
    // Throws ProviderError before any token verification when the HTTP answer is not usable.
    const QByteArray idToken = idTokenFrom(reply, m_config.issuer);
    // Lists are built before the co_await: GCC cannot keep an initializer list's array in the frame.
    const QStringList audiences(m_config.clientId);
    const QJsonObject claims = co_await verified(idToken, audiences);
    // The nonce ties the token to this sign-in: a token from another one, replayed, fails here.
    if (claims.value("nonce").toString() != nonce)
        throw ProviderError(ProviderError::Kind::BadToken, u"the ID token was not issued for this sign-in"_s);
    co_return claims;
}

QCoro::Task<QJsonObject> ExternalProvider::verify(QByteArray token) {
    QStringList audiences = m_config.audiences;
    // The client id is placed ahead of any extra configured audiences.
    audiences.prepend(m_config.clientId);
    co_return co_await verified(token, audiences);
}

QCoro::Task<QJsonObject> ExternalProvider::verified(QByteArray token, QStringList audiences) {
    // The token itself is passed so ProviderDocuments can pick the keys that apply to it.
    const JwksVerifier keys = co_await m_documents->keysFor(token);
    QJsonObject claims;
    try {
        // Jwt errors are rewrapped so callers see only ProviderError. The claim checks run after
        // the signature check, each with its own reading of the current time.
        claims = keys.verify(token, now(), IdTokenClaims::leewaySeconds).claims;
    } catch (const Jwt::Error &error) {
        throw ProviderError(ProviderError::Kind::BadToken, u"the ID token: %1"_s.arg(error.what()));
    }
    if (const std::optional<QString> problem =
            IdTokenClaims::problem(claims, m_config.issuer, audiences, now()))
        throw ProviderError(ProviderError::Kind::BadToken, u"the ID token: %1"_s.arg(*problem));
    co_return claims;
}

bool ExternalProvider::vouchesForEmail(const QJsonObject &claims) const {
    // Apple counts as vouching for any address; other providers vouch only when
    // IdTokenClaims::emailVerified accepts the claims.
    return isApple() || IdTokenClaims::emailVerified(claims);
}

} // namespace plimzet::server
