/*
 * Signs and checks HS256 compact tokens and holds the base64url and comparison helpers that RsaKey
 * reuses. A token goes through splitToken into three dot-separated parts, and parseObject turns
 * the first two into JSON objects through fromBase64Url. verifyHs256 then checks alg, the HMAC
 * over the encoded parts and exp, in that order. Every failure is thrown as Error, whose Kind
 * separates malformed input, a wrong algorithm, a bad signature and expiry.
 */
#include "Jwt.h"

#include <QJsonDocument>
#include <QMessageAuthenticationCode>

namespace plimzet::server {

using namespace Qt::Literals::StringLiterals;

namespace Jwt {

Error::Error(Kind errorKind, const QString &message)
    : std::runtime_error(message.toStdString()), kind(errorKind) {}

QByteArray base64Url(const QByteArray &bytes) {
    return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

QByteArray fromBase64Url(const QByteArray &text) {
    // AbortOnBase64DecodingErrors makes a character outside the url alphabet, such as '+', give a
    // failed result instead of being skipped.
    auto result = QByteArray::fromBase64Encoding(text, QByteArray::Base64UrlEncoding |
                                                           QByteArray::AbortOnBase64DecodingErrors);
    if (!result)
        throw Error(Error::Kind::Malformed, u"Invalid base64url in JWT"_s);
    return *result;
}

// Only a length difference exits early. Otherwise every byte pair is XORed into one accumulator:
// for "ab" against "ac" the last pair gives 0x01, so the answer is false, and it comes only after
// both bytes are read.
bool constantTimeEqual(const QByteArray &a, const QByteArray &b) {
    if (a.size() != b.size())
        return false;
    unsigned char difference = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    return difference == 0;
}

namespace {

// A literal, not a QByteArray: tokens may be signed during static initialisation of other files.
constexpr char kHs256Header[] = R"({"alg":"HS256","typ":"JWT"})";

QByteArray hmac(const QByteArray &signingInput, const QByteArray &secret) {
    return QMessageAuthenticationCode::hash(signingInput, secret, QCryptographicHash::Sha256);
}

// Base64url errors surface as Malformed from fromBase64Url. Valid JSON that is an array or a
// number is rejected as well.
QJsonObject parseObject(const QByteArray &part, const char *what) {
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(fromBase64Url(part), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        throw Error(Error::Kind::Malformed, u"JWT %1 is not a JSON object"_s.arg(QLatin1String(what)));
    return document.object();
}

// QByteArray::split keeps empty pieces, so "a..c" passes here and parseObject then rejects its
// empty payload, while "a.b" fails now.
QList<QByteArray> splitToken(const QByteArray &token) {
    const QList<QByteArray> parts = token.split('.');
    if (parts.size() != 3)
        throw Error(Error::Kind::Malformed, u"Expected 3 parts in JWT; got %1"_s.arg(parts.size()));
    return parts;
}

} // namespace

// The HMAC covers the encoded header and payload joined by '.', not the raw JSON, and that is what
// verifyHs256 recomputes.
QByteArray signHs256(const QByteArray &payloadJson, const QByteArray &secret) {
    const QByteArray signingInput = base64Url(kHs256Header) + '.' + base64Url(payloadJson);
    return signingInput + '.' + base64Url(hmac(signingInput, secret));
}

QByteArray signHs256(const QJsonObject &payload, const QByteArray &secret) {
    return signHs256(QJsonDocument(payload).toJson(QJsonDocument::Compact), secret);
}

Decoded decode(const QByteArray &token) {
    const QList<QByteArray> parts = splitToken(token);
    return {parseObject(parts[0], "header"), parseObject(parts[1], "payload")};
}

Decoded verifyHs256(const QByteArray &token, const QByteArray &secret, qint64 nowSecs) {
    const QList<QByteArray> parts = splitToken(token);
    Decoded decoded{parseObject(parts[0], "header"), parseObject(parts[1], "payload")};
    // alg is checked before the signature, so a header naming "none" fails here whatever the third
    // part holds.
    if (decoded.header.value(u"alg"_s).toString() != u"HS256"_s)
        throw Error(Error::Kind::UnsupportedAlgorithm, u"Wrong or unsupported encoding algorithm"_s);
    const QByteArray signature = fromBase64Url(parts[2]);
    // Recomputed over the parts as received rather than re-encoded JSON, so a payload serialised
    // differently from Qt's output still verifies.
    const QByteArray expected = hmac(parts[0] + '.' + parts[1], secret);
    if (!constantTimeEqual(signature, expected))
        throw Error(Error::Kind::BadSignature, u"JWSError JWSInvalidSignature"_s);
    const QJsonValue exp = decoded.claims.value(u"exp"_s);
    // A token without exp is accepted. exp equal to nowSecs counts as expired: exp 1000 at now
    // 1000 throws Expired, with no leeway.
    if (!exp.isUndefined()) {
        if (!exp.isDouble())
            throw Error(Error::Kind::Malformed, u"The JWT 'exp' claim must be a number"_s);
        // Compared as doubles: converting a huge exp to an integer would be undefined.
        if (exp.toDouble() <= static_cast<double>(nowSecs))
            throw Error(Error::Kind::Expired, u"JWT expired"_s);
    }
    return decoded;
}

} // namespace Jwt

} // namespace plimzet::server
