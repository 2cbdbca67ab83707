#pragma once

#include <QString>

namespace plimzet::server {

// A pending browser sign-in with a PKCE challenge, found by its authorization code.
struct FlowState {
    QString id;
    QString userId; // empty until the provider has answered
    QString codeChallenge;
    QString codeChallengeMethod;
    bool expired = false;
};

} // namespace plimzet::server
