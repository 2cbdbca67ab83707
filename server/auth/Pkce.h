#pragma once

#include <QString>

namespace plimzet::server {

// The proof key of a browser sign-in: the challenge the client sends to /authorize and the
// verifier it later proves it holds.
class Pkce {
public:
    // Both or neither of challenge and method; the challenge 43 to 128 characters of
    // [A-Za-z0-9._~-]; the method "s256" or "plain" in any case. Throws AuthError (400
    // validation_failed). Returns the method lower-cased, empty when there is no challenge.
    static QString validate(const QString &challenge, const QString &method);

    // s256: base64url(SHA-256(verifier)) without padding equals the challenge; plain: the verifier
    // equals it. Compared in constant time.
    static bool verifies(const QString &verifier, const QString &challenge, const QString &method);
};

} // namespace plimzet::server
