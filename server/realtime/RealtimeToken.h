#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <stdexcept>

namespace plimzet::server {

// A verified token as realtime uses it: the API key of the connection or a channel's access token.
// Besides a valid HS256 signature it must carry "role" and "exp". Held for as long as a connection
// or channel lives, so it keeps only what the checks need: the claims as compact JSON (parsed again
// on the rare path that wants them as an object), not as a parsed object.
struct RealtimeToken {
    class Error : public std::runtime_error {
    public:
        explicit Error(const QString &message);
        QString message() const { return QString::fromUtf8(what()); }
    };

    QByteArray token;
    QString role;
    QByteArray claimsJson; // compact, keys sorted
    qint64 expiresAt = 0;  // Unix seconds

    QJsonObject claims() const;

    // Throws Error with the message a client is shown: "Token has expired", "The token provided
    // is not a valid JWT", "Fields `role` and `exp` are required in JWT", ...
    static RealtimeToken verify(const QByteArray &token, const QByteArray &secret, qint64 nowSecs);
};

} // namespace plimzet::server
