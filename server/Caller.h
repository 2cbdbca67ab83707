#pragma once

#include "http/HttpRequest.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <optional>
#include <variant>

namespace plimzet::server {

// Who is calling: the role and claims of the verified bearer token, or of the API key when there
// is no usable bearer (a missing Authorization header, or "Bearer sb_..."). The key comes from the
// apikey header or the apikey query parameter.
struct Caller {
    QString role; // "anon", "authenticated", "service_role"
    QJsonObject claims;
    QByteArray claimsJson;                 // claims as compact JSON text, for request.jwt.claims
    QByteArray token;                      // the verified JWT
    std::optional<QString> userId() const; // claims["sub"] when present
};

struct CallerError {
    enum class Kind { NoKey, Malformed, BadSignature, Expired, NoRole };
    Kind kind;
    QString message; // e.g. "JWT expired", "Expected 3 parts in JWT; got 1"
};

// The token a request names: its usable bearer token, else its API key (header, then query);
// empty when it has none.
QByteArray callerToken(const HttpRequest &request);

std::variant<Caller, CallerError> resolveCaller(const HttpRequest &request, const QByteArray &jwtSecret,
                                                qint64 nowSecs);

} // namespace plimzet::server
