#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <stdexcept>

namespace plimzet::server {

// Compact JWS tokens. HS256 is what access tokens and API keys use.
namespace Jwt {

class Error : public std::runtime_error {
public:
    enum class Kind { Malformed, UnsupportedAlgorithm, BadSignature, Expired };
    Error(Kind kind, const QString &message);
    Kind kind;
};

QByteArray base64Url(const QByteArray &bytes);    // no padding
QByteArray fromBase64Url(const QByteArray &text); // throws Error(Malformed)

// Compares secrets in time that depends on their lengths only, never on where they differ.
bool constantTimeEqual(const QByteArray &a, const QByteArray &b);

// Signs the payload bytes exactly as given (key order preserved) with header {"alg":"HS256","typ":"JWT"}.
QByteArray signHs256(const QByteArray &payloadJson, const QByteArray &secret);
QByteArray signHs256(const QJsonObject &payload, const QByteArray &secret);

struct Decoded {
    QJsonObject header;
    QJsonObject claims;
};
// Splits and decodes without checking the signature.
Decoded decode(const QByteArray &token);
// Verifies an HS256 token: alg must be HS256 (never "none"), signature constant-time equal,
// "exp" (when present) in the future against nowSecs. Throws Error.
Decoded verifyHs256(const QByteArray &token, const QByteArray &secret, qint64 nowSecs);

} // namespace Jwt

} // namespace plimzet::server
