#pragma once

#include "SessionRecord.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

namespace plimzet::server {

// Turns a session into what the token endpoints answer: an HS256 access token with the claims
// the clients and the database policies read, and the session JSON around it.
class TokenIssuer {
public:
    TokenIssuer(QString issuer, QByteArray secret, int expirySeconds);

    QJsonObject accessTokenClaims(const SessionRecord &session, qint64 nowSecs) const;
    // {"access_token","token_type":"bearer","expires_in","expires_at","refresh_token","user"}
    QJsonObject sessionJson(const SessionRecord &session, qint64 nowSecs) const;

    // An opaque random refresh token.
    static QString newRefreshToken();

private:
    QString m_issuer;
    QByteArray m_secret;
    int m_expirySeconds;
};

} // namespace plimzet::server
