#pragma once

#include "TestHttp.h"

#include <QJsonObject>
#include <QString>
#include <QUrl>
#include <ostream>

// Readable failure messages for Qt strings.
inline void PrintTo(const QString &text, std::ostream *out) {
    *out << '"' << text.toStdString() << '"';
}

// Sign-in flows driven over HTTP exactly as a browser and a client library drive them.
namespace AuthFlows {

inline const QByteArray kAppRedirect = "plimzet://auth-callback";
inline const QByteArray kAppleRedirect = "plimzet://apple-callback";

QByteArray challengeFor(const QByteArray &verifier); // base64url(SHA-256), no padding
QByteArray sha256Hex(const QByteArray &text);
QByteArray percent(const QByteArray &text);

QUrl location(const TestHttpResponse &response);
QString queryValue(const QUrl &url, const QString &name);
QString fragmentValue(const QUrl &url, const QString &name);
// Path and query of an absolute address of the test backend.
QByteArray pathOf(const QUrl &url);

// GET /authorize, follow to the identity page, read its form, post it (or press Cancel), follow
// the callback. Returns the address the app is finally sent to. Without a verifier the sign-in
// uses the implicit flow.
// callbackPath, when given, receives the callback address the page sent the browser to.
QUrl googleSignIn(const QString &email, const QString &name, const QByteArray &verifier, bool cancel = false,
                  QByteArray *callbackPath = nullptr);
// The same through the stand-in page of either provider ("google", "apple").
QUrl browserSignIn(const QByteArray &provider, const QString &email, const QString &name,
                   const QByteArray &verifier, bool cancel = false, QByteArray *callbackPath = nullptr);
// The ?code= of googleSignIn's final address (fails the test when absent).
QString googleCode(const QString &email, const QByteArray &verifier);

// The Apple page with the hashed nonce (none when empty): returns the final address.
// `port` 0 is the fixture's server, another one a server of the test's own (as in testHttp).
QUrl appleSignIn(const QString &email, const QString &name, const QByteArray &hashedNonce,
                 bool cancel = false, quint16 port = 0);

TestHttpResponse token(const QByteArray &grant, const QJsonObject &body, bool modernErrors = true,
                       quint16 port = 0);
// A session through the Apple page and the id_token grant.
QJsonObject appleSession(const QString &email, quint16 port = 0);

QJsonObject jwtClaims(const QByteArray &token);

} // namespace AuthFlows
