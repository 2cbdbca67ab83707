/*
 * Signs in without a browser against the server's identity provider page. A random nonce is made
 * and its SHA-256 hex goes into the page's query, the e-mail and name are posted as a form, and
 * the id_token is read from the redirect's Location header. That token and the raw nonce are then
 * exchanged for a session. The anonymous helpers each do one step, and identityTokenFrom throws
 * std::runtime_error when no token comes back.
 */
#include "LocalIdentitySignIn.h"

#include "supabase/http/HttpClient.h"

#include <QCryptographicHash>
#include <QRandomGenerator>
#include <QUrlQuery>
#include <stdexcept>

namespace {

// 32 random bytes from the system's generator, as URL-safe text.
QString randomNonce() {
    QByteArray bytes(32, Qt::Uninitialized);
    // Fills 32 / 4 = 8 quint32 words, which covers every byte; the length must stay a multiple of
    // 4 or the tail is left uninitialised.
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(bytes.data()), bytes.size() / 4);
    return QString::fromLatin1(
        bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

QByteArray percent(const QString &text) {
    return QUrl::toPercentEncoding(text);
}

QUrl providerPage(const QUrl &backend, const QString &hashedNonce, const QUrl &redirectTo) {
    QUrl page = backend;
    QString path = page.path();
    // A backend path of "/base/" gives "/base/auth/v1/idp/apple" rather than a doubled slash.
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    page.setPath(path + QStringLiteral("/auth/v1/idp/apple"));
    const QByteArray query =
        "nonce=" + percent(hashedNonce) + "&redirect_to=" + percent(redirectTo.toString(QUrl::FullyEncoded));
    // Both values are percent-encoded here, and StrictMode keeps setQuery from reinterpreting
    // them; the redirect address is encoded a second time, so its own "?" and "&" stay inside the
    // one parameter.
    page.setQuery(QString::fromLatin1(query), QUrl::StrictMode);
    return page;
}

// The identity token from the page's answer: a redirect to the return address carrying
// id_token (or error=cancelled).
QString identityTokenFrom(const supabase::HttpResponse &response) {
    // Only a 3xx status carries the token. Any other status is an error, and a non-empty
    // text/plain body is appended, e.g. "the identity provider answered HTTP 400: bad email".
    if (response.status < 300 || response.status > 399) {
        const bool plainText =
            response.headers.value("content-type").value_or(QByteArray()).startsWith("text/plain");
        QString problem = QStringLiteral("the identity provider answered HTTP %1").arg(response.status);
        if (plainText && !response.body.trimmed().isEmpty())
            problem += QStringLiteral(": ") + QString::fromUtf8(response.body.trimmed());
        throw std::runtime_error(problem.toStdString());
    }
    const QUrl back = QUrl::fromEncoded(response.headers.value("location").value_or(QByteArray()));
    const QUrlQuery query(back);
    const QString token = query.queryItemValue(QStringLiteral("id_token"), QUrl::FullyDecoded);
    if (token.isEmpty()) {
        const QString error = query.queryItemValue(QStringLiteral("error"), QUrl::FullyDecoded);
        throw std::runtime_error(
            QStringLiteral("the identity provider returned no identity token%1")
                .arg(error.isEmpty() ? QString() : QStringLiteral(" (error: %1)").arg(error))
                .toStdString());
    }
    return token;
}

} // namespace

QCoro::Task<supabase::Session> signInWithLocalIdentity(supabase::Client &client, QString email, QString name,
                                                       QUrl redirectTo) {
    const QString nonce = randomNonce();
    // The provider page receives the hex hash and the token exchange receives the raw value, so
    // both calls carry the same nonce in two forms.
    const QString hashedNonce =
        QString::fromLatin1(QCryptographicHash::hash(nonce.toLatin1(), QCryptographicHash::Sha256).toHex());

    supabase::HttpOptions httpOptions;
    httpOptions.timeout = std::chrono::seconds(30);
    // The form goes out through a separate HTTP client built from the client's key with a
    // 30-second timeout, not through the auth API.
    const supabase::HttpClient http(client.key(), httpOptions);
    supabase::HttpRequest form;
    form.method = "POST";
    form.url = providerPage(client.url(), hashedNonce, redirectTo);
    form.headers.set("Content-Type", "application/x-www-form-urlencoded");
    form.body = "email=" + percent(email) + "&name=" + percent(name) + "&continue=1";
    const supabase::HttpResponse answer = co_await http.send(form);
    const QString identityToken = identityTokenFrom(answer);

    const QString provider = QStringLiteral("apple");
    const std::optional<QString> rawNonce = nonce;
    const std::optional<QString> noProviderToken;
    supabase::Session session =
        co_await client.auth().signInWithIdToken(provider, identityToken, rawNonce, noProviderToken);
    co_return session;
}
