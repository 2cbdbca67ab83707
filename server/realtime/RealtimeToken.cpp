#include "RealtimeToken.h"

#include "jwt/ApiRole.h"
#include "jwt/Jwt.h"

#include <QJsonDocument>
#include <algorithm>

namespace plimzet::server {

using namespace Qt::Literals::StringLiterals;

RealtimeToken::Error::Error(const QString &message) : std::runtime_error(message.toStdString()) {}

RealtimeToken RealtimeToken::verify(const QByteArray &token, const QByteArray &secret, qint64 nowSecs) {
    Jwt::Decoded decoded;
    try {
        decoded = Jwt::verifyHs256(token, secret, nowSecs);
    } catch (const Jwt::Error &error) {
        switch (error.kind) {
        case Jwt::Error::Kind::Expired:
            throw Error(u"Token has expired"_s);
        case Jwt::Error::Kind::BadSignature:
            throw Error(u"Invalid JWT signature"_s);
        case Jwt::Error::Kind::UnsupportedAlgorithm:
            throw Error(u"The token's algorithm is not supported"_s);
        case Jwt::Error::Kind::Malformed:
            break;
        }
        throw Error(u"The token provided is not a valid JWT"_s);
    }
    const QJsonValue role = decoded.claims.value(u"role");
    const QJsonValue exp = decoded.claims.value(u"exp");
    if (!role.isString() || role.toString().isEmpty() || !exp.isDouble())
        throw Error(u"Fields `role` and `exp` are required in JWT"_s);
    if (!isApiRole(role.toString()))
        throw Error(u"JWT role \"%1\" is not allowed"_s.arg(role.toString()));
    // A far-future exp is held at the year 9999, so that it converts and counts in milliseconds safely.
    const qint64 expiresAt = static_cast<qint64>(std::min(exp.toDouble(), 253402300799.0));
    // Copies of exactly their size: the token may be a view into a larger frame, and UTF-8
    // conversions leave room for three bytes per character.
    QByteArray claimsJson = QJsonDocument(decoded.claims).toJson(QJsonDocument::Compact);
    claimsJson.squeeze();
    return RealtimeToken{QByteArray(token.constData(), token.size()), role.toString(), std::move(claimsJson),
                         expiresAt};
}

QJsonObject RealtimeToken::claims() const {
    return QJsonDocument::fromJson(claimsJson).object();
}

} // namespace plimzet::server
