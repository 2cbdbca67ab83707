/*
 * Turns an HTTP request into a Caller. callerToken takes the bearer token unless it is missing or
 * an sb_ key, and then falls back to the apikey header and after that to the apikey query
 * parameter. resolveCaller checks that token as an HS256 JWT against the secret at the given time,
 * and it also requires a role claim that isApiRole accepts. Each failure maps to a CallerError
 * kind with a message. A success keeps the role, the claims, their compact JSON text and the
 * token.
 */
#include "Caller.h"

#include "jwt/ApiRole.h"
#include "jwt/Jwt.h"

#include <QJsonDocument>

namespace plimzet::server {

using namespace Qt::Literals::StringLiterals;

std::optional<QString> Caller::userId() const {
    // A sub that is missing, is not a string, or is empty all give nullopt.
    const QJsonValue sub = claims.value(u"sub"_s);
    if (!sub.isString() || sub.toString().isEmpty())
        return std::nullopt;
    return sub.toString();
}

namespace {

// A bearer token worth verifying: "Bearer <token>" whose token is not a new-format "sb_" key.
QByteArray bearerToken(const HttpRequest &request) {
    const QByteArray authorization = request.header("authorization");
    // The scheme match ignores case but needs the space. "Bearer" alone (6 bytes) and "Bearerx…"
    // both yield no token.
    if (authorization.size() < 7 || authorization.first(7).compare("bearer ", Qt::CaseInsensitive) != 0)
        return {};
    const QByteArray token = authorization.sliced(7).trimmed();
    // An sb_ bearer counts as no bearer, so callerToken moves on to the apikey header and query.
    return token.startsWith("sb_") ? QByteArray() : token;
}

} // namespace

QByteArray callerToken(const HttpRequest &request) {
    QByteArray token = bearerToken(request);
    if (token.isEmpty()) {
        token = request.header("apikey");
        if (token.isEmpty())
            token = request.queryValue(u"apikey").value_or(QString()).toUtf8();
    }
    return token;
}

std::variant<Caller, CallerError> resolveCaller(const HttpRequest &request, const QByteArray &jwtSecret,
                                                qint64 nowSecs) {
    const QByteArray token = callerToken(request);
    if (token.isEmpty()) {
        return CallerError{CallerError::Kind::NoKey, u"No API key found in request"_s};
    }
    // An sb_ value can still arrive through the apikey header or query, which callerToken does not
    // filter. It is refused here, before JWT verification.
    if (token.startsWith("sb_"))
        return CallerError{CallerError::Kind::NoKey, u"Invalid API key"_s};

    Jwt::Decoded decoded;
    try {
        decoded = Jwt::verifyHs256(token, jwtSecret, nowSecs);
    } catch (const Jwt::Error &error) {
        const QString message = QString::fromUtf8(error.what());
        // Both an unsupported algorithm and a bad signature are reported as BadSignature.
        switch (error.kind) {
        case Jwt::Error::Kind::Expired:
            return CallerError{CallerError::Kind::Expired, message};
        case Jwt::Error::Kind::Malformed:
            return CallerError{CallerError::Kind::Malformed, message};
        case Jwt::Error::Kind::UnsupportedAlgorithm:
        case Jwt::Error::Kind::BadSignature:
            return CallerError{CallerError::Kind::BadSignature, message};
        }
    }
    // A role that is not a string reads as empty through toString, so it gets the same error as a
    // missing role.
    const QString role = decoded.claims.value(u"role"_s).toString();
    if (role.isEmpty())
        return CallerError{CallerError::Kind::NoRole, u"JWT has no role claim"_s};
    if (!isApiRole(role))
        return CallerError{CallerError::Kind::NoRole, u"JWT role \"%1\" is not allowed"_s.arg(role)};
    return Caller{role, decoded.claims, QJsonDocument(decoded.claims).toJson(QJsonDocument::Compact), token};
}

} // namespace plimzet::server
