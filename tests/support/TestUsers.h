#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

struct TestUser {
    QString id; // auth.users.id, lowercase UUID text
    QString email;
    QString sessionId;      // the auth.sessions row the token names
    QByteArray accessToken; // HS256 access token as the auth service issues it, valid for an hour
};

// A fresh e-mail address no other test (or earlier run) has used, e.g. "friends-3f9c1a@example.test".
QString uniqueEmail(const QString &prefix);

// Makes a confirmed user in auth.users with a session row, directly in the database, and mints
// its access token with the backend's secret and the claims the auth service puts in one
// (iss, sub, aud, exp, iat, email, phone, app_metadata, user_metadata, role, aal, amr, session_id,
// is_anonymous). Throws std::runtime_error on failure.
TestUser createTestUser(const QString &email, const QJsonObject &userMetadata = {});

// Signs claims as an HS256 JWT with the backend's secret (for tokens a test shapes itself).
QByteArray signTestToken(const QJsonObject &claims);
