/*
 * Makes authenticated test users without going through the auth service. It writes rows to
 * auth.users and auth.sessions through TestDb, then signs an access token locally with the
 * backend's JWT secret. The token's sub and session_id name those rows. signTestToken is the
 * shared signer and can also be used directly for hand-shaped claims.
 */
#include "TestUsers.h"

#include "TestBackend.h"
#include "TestDb.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMessageAuthenticationCode>
#include <QRandomGenerator>

namespace {

QByteArray base64Url(const QByteArray &bytes) {
    // JWT parts are base64url-encoded without '=' padding.
    return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

} // namespace

QString uniqueEmail(const QString &prefix) {
    // 64 random bits as 16 zero-padded hex digits, so the prefix "friends" gives "friends-"
    // followed by 16 hex digits.
    return QStringLiteral("%1-%2@example.test")
        .arg(prefix)
        .arg(QRandomGenerator::system()->generate64(), 16, 16, QLatin1Char('0'));
}

QByteArray signTestToken(const QJsonObject &claims) {
    // The signing input is header.payload; the signature is HMAC-SHA256 of that text with the
    // secret, appended as the third part.
    const QByteArray input = base64Url(R"({"alg":"HS256","typ":"JWT"})") + '.' +
                             base64Url(QJsonDocument(claims).toJson(QJsonDocument::Compact));
    return input + '.' +
           base64Url(
               QMessageAuthenticationCode::hash(input, TestBackend::jwtSecret(), QCryptographicHash::Sha256));
}

TestUser createTestUser(const QString &email, const QJsonObject &userMetadata) {
    const QJsonObject appMetadata{{"provider", "email"}, {"providers", QJsonArray{"email"}}};
    // Each call opens its own database connection.
    TestDb db;
    TestUser user;
    user.email = email;
    // Parameters are sent as text, so the metadata is cast to jsonb in the SQL; email_confirmed_at
    // = now() makes the user confirmed from the start.
    user.id = QString::fromUtf8(
        db.scalar("insert into auth.users (aud, role, email, email_confirmed_at, raw_app_meta_data, "
                  "raw_user_meta_data) "
                  "values ('authenticated', 'authenticated', $1, now(), $2::jsonb, $3::jsonb) returning id",
                  {email.toUtf8(), QJsonDocument(appMetadata).toJson(QJsonDocument::Compact),
                   QJsonDocument(userMetadata).toJson(QJsonDocument::Compact)}));
    // The session row is what the token's session_id claim points to.
    user.sessionId = QString::fromUtf8(db.scalar(
        "insert into auth.sessions (user_id, aal) values ($1, 'aal1') returning id", {user.id.toUtf8()}));

    const qint64 now = QDateTime::currentSecsSinceEpoch();
    // exp is one hour after iat, e.g. iat 1000 gives exp 4600.
    const QJsonObject claims{
        {"iss", TestBackend::url() + QStringLiteral("/auth/v1")},
        {"sub", user.id},
        {"aud", "authenticated"},
        {"exp", now + 3600},
        {"iat", now},
        {"email", email},
        {"phone", ""},
        {"app_metadata", appMetadata},
        {"user_metadata", userMetadata},
        {"role", "authenticated"},
        {"aal", "aal1"},
        {"amr", QJsonArray{QJsonObject{{"method", "oauth"}, {"timestamp", now}}}},
        {"session_id", user.sessionId},
        {"is_anonymous", false},
    };
    user.accessToken = signTestToken(claims);
    return user;
}
