#include "Caller.h"

#include "jwt/Jwt.h"

std::optional<QString> Caller::userId() const {
    const QJsonValue sub = claims.value(QLatin1String("sub"));
    if (!sub.isString() || sub.toString().isEmpty())
        return std::nullopt;
    return sub.toString();
}

namespace {

// A bearer token worth verifying: "Bearer <token>" whose token is not a new-format "sb_" key.
QByteArray bearerToken(const HttpRequest &request) {
    const QByteArray authorization = request.header("authorization");
    if (authorization.size() < 7 || authorization.first(7).compare("bearer ", Qt::CaseInsensitive) != 0)
        return {};
    const QByteArray token = authorization.sliced(7).trimmed();
    return token.startsWith("sb_") ? QByteArray() : token;
}

bool isDatabaseRole(const QString &role) {
    return role == QLatin1String("anon") || role == QLatin1String("authenticated") ||
           role == QLatin1String("service_role");
}

} // namespace

std::variant<Caller, CallerError> resolveCaller(const HttpRequest &request, const QByteArray &jwtSecret,
                                                qint64 nowSecs) {
    QByteArray token = bearerToken(request);
    if (token.isEmpty()) {
        token = request.header("apikey");
        if (token.isEmpty())
            token = request.queryValue(u"apikey").value_or(QString()).toUtf8();
    }
    if (token.isEmpty()) {
        return CallerError{CallerError::Kind::NoKey, QStringLiteral("No API key found in request")};
    }
    if (token.startsWith("sb_"))
        return CallerError{CallerError::Kind::NoKey, QStringLiteral("Invalid API key")};

    Jwt::Decoded decoded;
    try {
        decoded = Jwt::verifyHs256(token, jwtSecret, nowSecs);
    } catch (const Jwt::Error &error) {
        const QString message = QString::fromUtf8(error.what());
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
    // The role becomes the database role of the request, so only the three API roles are accepted:
    // a token naming any other role (a superuser, say) must never switch to it.
    const QString role = decoded.claims.value(QLatin1String("role")).toString();
    if (role.isEmpty())
        return CallerError{CallerError::Kind::NoRole, QStringLiteral("JWT has no role claim")};
    if (!isDatabaseRole(role))
        return CallerError{CallerError::Kind::NoRole,
                           QStringLiteral("JWT role \"%1\" is not allowed").arg(role)};
    return Caller{role, decoded.claims, token};
}
