#pragma once

#include <QString>

namespace supabase {

// Proof Key for Code Exchange helpers (S256).
class Pkce {
public:
    // 64 random bytes as base64url without padding (86 characters of [A-Za-z0-9_-]).
    static QString generateVerifier();
    // base64url(SHA-256(verifier)) without padding.
    static QString challenge(const QString &verifier);
};

} // namespace supabase
