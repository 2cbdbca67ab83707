#pragma once

#include <QString>

namespace plimzet::server {

// What is known about a refresh token that could not simply be rotated.
struct RefreshTokenState {
    bool revoked = false;
    bool hasSession = false;
    bool withinReuseInterval = false; // revoked less than the reuse interval ago
    QString sessionId;
    QString activeToken; // the session's current token, empty when it has none
};

} // namespace plimzet::server
