#include "auth/AuthFlows.h"

#include "TestBackend.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QUrlQuery>
#include <gtest/gtest.h>

namespace AuthFlows {

QByteArray challengeFor(const QByteArray &verifier) {
    return QCryptographicHash::hash(verifier, QCryptographicHash::Sha256)
        .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

QByteArray sha256Hex(const QByteArray &text) {
    return QCryptographicHash::hash(text, QCryptographicHash::Sha256).toHex();
}

QByteArray percent(const QByteArray &text) {
    return QUrl::toPercentEncoding(QString::fromUtf8(text));
}

QUrl location(const TestHttpResponse &response) {
    return QUrl::fromEncoded(response.header("location"));
}

QString queryValue(const QUrl &url, const QString &name) {
    return QUrlQuery(url).queryItemValue(name, QUrl::FullyDecoded);
}

QString fragmentValue(const QUrl &url, const QString &name) {
    return QUrlQuery(url.fragment(QUrl::FullyEncoded)).queryItemValue(name, QUrl::FullyDecoded);
}

QByteArray pathOf(const QUrl &url) {
    const QByteArray query = url.query(QUrl::FullyEncoded).toLatin1();
    return url.path(QUrl::FullyEncoded).toLatin1() + (query.isEmpty() ? QByteArray() : '?' + query);
}

namespace {

// Reads the page's form as a browser would and submits it to the form's action.
TestHttpResponse submitPage(const QByteArray &pagePath, const QString &email, const QString &name,
                            bool cancel, quint16 port = 0) {
    const TestHttpResponse page = testHttp("GET", pagePath, {}, {}, port);
    EXPECT_EQ(page.status, 200) << page.body.constData();
    const QString html = QString::fromUtf8(page.body);
    EXPECT_TRUE(html.contains(R"(method="post")")) << page.body.constData();
    EXPECT_TRUE(html.contains(R"(name="email")"));
    EXPECT_TRUE(html.contains(R"(name="name")"));
    EXPECT_TRUE(html.contains(R"(name="cancel")"));
    const QRegularExpressionMatch action = QRegularExpression(R"re(action="([^"]*)")re").match(html);
    EXPECT_TRUE(action.hasMatch());
    const QByteArray target = action.captured(1).replace("&amp;", "&").toUtf8();
    EXPECT_EQ(target, pagePath) << "the form posts back to the page's own address";
    QByteArray form = "email=" + percent(email.toUtf8()) + "&name=" + percent(name.toUtf8());
    form += cancel ? "&cancel=1" : "&continue=1";
    return testHttp("POST", target, {{"Content-Type", "application/x-www-form-urlencoded"}}, form, port);
}

} // namespace

QUrl googleSignIn(const QString &email, const QString &name, const QByteArray &verifier, bool cancel,
                  QByteArray *callbackPath) {
    return browserSignIn("google", email, name, verifier, cancel, callbackPath);
}

QUrl browserSignIn(const QByteArray &provider, const QString &email, const QString &name,
                   const QByteArray &verifier, bool cancel, QByteArray *callbackPath) {
    QByteArray path = "/auth/v1/authorize?provider=" + provider + "&redirect_to=" + percent(kAppRedirect);
    if (!verifier.isEmpty())
        path += "&code_challenge=" + challengeFor(verifier) + "&code_challenge_method=s256";
    const TestHttpResponse authorize = testHttp("GET", path);
    EXPECT_EQ(authorize.status, 302) << authorize.body.constData();
    const QUrl page = location(authorize);
    EXPECT_EQ(page.toString(QUrl::RemoveQuery), TestBackend::url() + "/auth/v1/idp/" + provider);

    const TestHttpResponse submitted = submitPage(pathOf(page), email, name, cancel);
    EXPECT_EQ(submitted.status, 302) << submitted.body.constData();
    const QUrl callback = location(submitted);
    EXPECT_EQ(callback.toString(QUrl::RemoveQuery), TestBackend::url() + "/auth/v1/callback");

    if (callbackPath)
        *callbackPath = pathOf(callback);
    const TestHttpResponse finished = testHttp("GET", pathOf(callback));
    EXPECT_EQ(finished.status, 302) << finished.body.constData();
    return location(finished);
}

QString googleCode(const QString &email, const QByteArray &verifier) {
    const QUrl back = googleSignIn(email, "Test Person", verifier);
    EXPECT_EQ(back.toString(QUrl::RemoveQuery), QString::fromLatin1(kAppRedirect));
    const QString code = queryValue(back, "code");
    EXPECT_FALSE(code.isEmpty()) << back.toString().toStdString();
    return code;
}

QUrl appleSignIn(const QString &email, const QString &name, const QByteArray &hashedNonce, bool cancel,
                 quint16 port) {
    QByteArray path = "/auth/v1/idp/apple?redirect_to=" + percent(kAppleRedirect);
    if (!hashedNonce.isEmpty())
        path += "&nonce=" + hashedNonce;
    const TestHttpResponse submitted = submitPage(path, email, name, cancel, port);
    EXPECT_EQ(submitted.status, 302) << submitted.body.constData();
    return location(submitted);
}

TestHttpResponse token(const QByteArray &grant, const QJsonObject &body, bool modernErrors, quint16 port) {
    TestHeaders headers = apiHeaders();
    headers.emplace_back("Content-Type", "application/json;charset=UTF-8");
    if (modernErrors)
        headers.emplace_back("X-Supabase-Api-Version", "2024-01-01");
    return testHttp("POST", "/auth/v1/token?grant_type=" + grant, headers,
                    QJsonDocument(body).toJson(QJsonDocument::Compact), port);
}

QJsonObject appleSession(const QString &email, quint16 port) {
    const QByteArray nonce =
        "raw-nonce-" + QByteArray::number(qint64(QRandomGenerator::global()->generate()));
    const QUrl back = appleSignIn(email, "Apple Person", sha256Hex(nonce), false, port);
    const TestHttpResponse response = token("id_token",
                                            {{"provider", "apple"},
                                             {"id_token", queryValue(back, "id_token")},
                                             {"nonce", QString::fromLatin1(nonce)}},
                                            true, port);
    EXPECT_EQ(response.status, 200) << response.body.constData();
    return response.json().object();
}

QJsonObject jwtClaims(const QByteArray &token) {
    const QList<QByteArray> parts = token.split('.');
    if (parts.size() != 3)
        return {};
    return QJsonDocument::fromJson(QByteArray::fromBase64(parts[1], QByteArray::Base64UrlEncoding)).object();
}

} // namespace AuthFlows
