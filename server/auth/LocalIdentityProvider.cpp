/*
 * Serves the built-in identity provider's pages and its JWKS, and mints its RS256 identity tokens.
 * A lazily loaded signing key, cached together with a verifier for its public half, backs jwks,
 * verifier and identityToken. googlePage and applePage lead into statePage for sign-ins that carry
 * a state. For Apple without a state, they lead into a flow that carries a nonce back to an
 * allow-listed address. Both flows check the posted form through readSubmission and answer through
 * handBack, which chooses between an HTML page and a plain redirect by the Accept header.
 */
#include "LocalIdentityProvider.h"

#include "IdentityPage.h"
#include "RedirectUrl.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QJsonArray>
#include <QRegularExpression>

namespace plimzet::server {

using namespace Qt::Literals::StringLiterals;

namespace {

// Path plus raw query, so the form posts back to exactly the address it was served at, with state,
// nonce and redirect_to included.
QString ownAddress(const HttpRequest &request) {
    return request.rawQuery.isEmpty() ? request.path
                                      : request.path + '?' + QString::fromLatin1(request.rawQuery);
}

// Every page of this provider carries these headers. The stylesheet is inline, so style-src has to
// allow inline styles, and nothing else may load.
HttpResponse pageResponse(int status, const QByteArray &html) {
    HttpResponse response = HttpResponse::html(status, html);
    response.setHeader("Cache-Control", "no-store");
    // Nothing but its own inline style, and never inside another site's frame.
    response.setHeader("Content-Security-Policy",
                       "default-src 'none'; style-src 'unsafe-inline'; frame-ancestors 'none'");
    response.setHeader("X-Frame-Options", "DENY");
    return response;
}

// The same person gets the same subject every time, derived from the address alone.
QString subjectFor(const QString &email) {
    // readSubmission lower-cases the address before it gets here, so addresses that differ only in
    // case share a subject. The fixed prefix means the subject is not the bare hash of the
    // address. Forty hex digits are the first 20 bytes of the digest.
    return QString::fromLatin1(
        QCryptographicHash::hash(("plimzet-idp:" + email).toUtf8(), QCryptographicHash::Sha256)
            .toHex()
            .left(40));
}

// A browser navigating (it asks for HTML) gets the hand-back page, which goes on to `next` by
// itself and leaves no filled-in form on screen; a program following redirects gets the redirect.
HttpResponse handBack(const HttpRequest &request, const QUrl &next, bool cancelled) {
    // A request whose Accept header does not mention text/html gets the plain redirect.
    if (!request.header("Accept").contains("text/html"))
        return HttpResponse::redirect(next);
    // The address is passed fully percent-encoded, so the page's refresh and link carry a valid
    // URL.
    return pageResponse(200, IdentityPage::renderHandBack(next.toString(QUrl::FullyEncoded), cancelled));
}

} // namespace

LocalIdentityProvider::LocalIdentityProvider(AuthStore &store, const ServerConfig &config,
                                             const RedirectAllowList &allowList)
    : m_store(store), m_config(config), m_allowList(allowList) {}

QString LocalIdentityProvider::issuer(const QString &provider) const {
    return m_config.issuer() + "/idp/" + provider;
}

QCoro::Task<RsaKey> LocalIdentityProvider::signingKey() {
    // On the first call, the PEM is loaded from the store; if none is stored, a key is generated
    // and saved. The PEM that saveIdpSigningKey returns is the one used, not the freshly generated
    // key.
    if (!m_key) {
        std::optional<QByteArray> pem = co_await m_store.idpSigningKey();
        if (!pem)
            pem = co_await m_store.saveIdpSigningKey(RsaKey::generate().toPem());
        m_key = RsaKey::fromPem(*pem);
        // The verifier is rebuilt together with the key, so both describe the same key. verifier()
        // relies on m_keyVerifier being set whenever m_key is.
        m_keyVerifier = JwksVerifier(QJsonObject{{"keys", QJsonArray{m_key->publicJwk()}}});
    }
    // A copy: returning the member itself would let the task move the cached key away.
    co_return RsaKey(*m_key);
}

QCoro::Task<JwksVerifier> LocalIdentityProvider::verifier() {
    // Awaited only so that m_keyVerifier is filled; the key itself is discarded.
    co_await signingKey();
    co_return JwksVerifier(*m_keyVerifier);
}

QCoro::Task<HttpResponse> LocalIdentityProvider::jwks(const HttpRequest &) {
    const RsaKey current = co_await signingKey();
    // Publishes only the current public key, as a one-entry JWKS.
    co_return HttpResponse::json(200, QJsonObject{{"keys", QJsonArray{current.publicJwk()}}});
}

QCoro::Task<QByteArray> LocalIdentityProvider::identityToken(QString provider, QString email, QString name,
                                                             QString nonce, int lifetimeSeconds) {
    const RsaKey current = co_await signingKey();
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    // "aud" is always clientId() and "email_verified" always true. "exp" is now plus
    // lifetimeSeconds: at now 1000 with a lifetime of 300, it is 1300.
    QJsonObject claims{
        {"iss", issuer(provider)}, {"aud", clientId()}, {"sub", subjectFor(email)},     {"email", email},
        {"email_verified", true},  {"iat", now},        {"exp", now + lifetimeSeconds},
    };
    // Optional claims are left out rather than sent empty, so the state flow's empty nonce adds no
    // "nonce" claim.
    if (!name.isEmpty())
        claims.insert("name", name);
    if (!nonce.isEmpty())
        claims.insert("nonce", nonce);
    co_return current.signRs256(claims);
}

LocalIdentityProvider::Submission LocalIdentityProvider::readSubmission(const HttpRequest &request,
                                                                        const QString &providerName) const {
    const QHash<QString, QString> form = IdentityPage::parseForm(request.body);
    Submission submission;
    // A "cancel" field with any value ends reading before the address is checked, so even an empty
    // form can cancel.
    if (form.contains("cancel")) {
        submission.cancelled = true;
        return submission;
    }
    submission.email = form.value("email").trimmed().toLower();
    submission.name = form.value("name").trimmed();
    // Control characters are refused too: a NUL would cut the address short in the database,
    // where it could then match someone else's.
    static const QRegularExpression address(u"^[^@\\s\\p{Cc}]+@[^@\\s\\p{Cc}]+$"_s);
    static const QRegularExpression control(u"\\p{Cc}"_s);
    QString problem;
    // Requires exactly one '@' with no whitespace or control characters on either side, and at
    // most 255 characters. "a@b" passes; "a@b@c" and "a b@c" fail. Only the first problem found is
    // reported.
    if (!address.match(submission.email).hasMatch() || submission.email.size() > 255)
        problem = u"Enter a valid e-mail address."_s;
    else if (submission.name.size() > 100)
        problem = u"Enter a name of at most 100 characters."_s;
    else if (submission.name.contains(control))
        problem = u"Enter a name without control characters."_s;
    // The page shown again holds the raw form values rather than the normalised ones, so the
    // person sees what they typed; it is answered with status 400.
    if (!problem.isEmpty())
        submission.page = pageResponse(400, IdentityPage{providerName, ownAddress(request),
                                                         form.value("email"), form.value("name"), problem}
                                                .render());
    return submission;
}

QCoro::Task<HttpResponse> LocalIdentityProvider::googlePage(const HttpRequest &request) {
    // Not a coroutine itself: it hands back statePage's task unchanged.
    return statePage(request, u"google"_s, u"Google"_s);
}

QCoro::Task<HttpResponse> LocalIdentityProvider::statePage(const HttpRequest &request, QString provider,
                                                           QString providerName) {
    // A state flow needs a non-empty state; without one, nothing else in the request is read.
    const QString state = request.queryValue(u"state").value_or(QString());
    if (state.isEmpty())
        co_return HttpResponse::text(
            400, "This sign-in page needs the state of a sign-in that /authorize started.\n");
    // Any method other than POST just shows the empty form. Only a POST is read as a submission.
    if (request.method != "POST")
        co_return pageResponse(200, IdentityPage{providerName, ownAddress(request), {}, {}, {}}.render());

    const Submission submission = readSubmission(request, providerName);
    if (submission.page)
        co_return *submission.page;
    const QUrl callback(m_config.issuer() + "/callback");
    // A cancel goes to the callback with an OAuth-style access_denied error and the same state,
    // which lets the callback match it to its sign-in.
    if (submission.cancelled)
        co_return handBack(
            request,
            RedirectUrl::withQuery(callback, {{"error", "access_denied"},
                                              {"error_description", "The sign-in was cancelled."},
                                              {"state", state}}),
            true);
    // The code a real provider would hand out is exchanged for an identity token; this provider
    // hands out the short-lived identity token itself, and the callback verifies it.
    const QByteArray code = co_await identityToken(provider, submission.email, submission.name, {}, 300);
    co_return handBack(
        request, RedirectUrl::withQuery(callback, {{"code", QString::fromLatin1(code)}, {"state", state}}),
        false);
}

QCoro::Task<HttpResponse> LocalIdentityProvider::applePage(const HttpRequest &request) {
    // A state parameter that is present, even if empty, sends Apple into the state flow, where an
    // empty state is refused with 400.
    if (request.queryValue(u"state"))
        co_return co_await statePage(request, u"apple"_s, u"Apple"_s);
    const QString redirectTo = request.queryValue(u"redirect_to").value_or(QString());
    const QString nonce = request.queryValue(u"nonce").value_or(QString());
    // The return address is checked against the allow list before any page is shown, so neither
    // the form nor a token is sent to an address outside it.
    if (redirectTo.isEmpty() || !m_allowList.allows(redirectTo))
        co_return HttpResponse::text(400, "redirect_to is missing or not an allowed redirect address.\n");
    if (request.method != "POST")
        co_return pageResponse(200, IdentityPage{"Apple", ownAddress(request), {}, {}, {}}.render());

    const Submission submission = readSubmission(request, "Apple");
    if (submission.page)
        co_return *submission.page;
    // A cancel in this flow returns error=cancelled and carries no state.
    if (submission.cancelled)
        co_return handBack(request, RedirectUrl::withQuery(QUrl(redirectTo), {{"error", "cancelled"}}), true);
    // The nonce from the query goes into the token unchanged, and the token lives 600 seconds.
    const QByteArray token = co_await identityToken("apple", submission.email, submission.name, nonce, 600);
    co_return handBack(
        request, RedirectUrl::withQuery(QUrl(redirectTo), {{"id_token", QString::fromLatin1(token)}}), false);
}

} // namespace plimzet::server
