#pragma once

#include "IdentityProviderSettings.h"

#include <QByteArray>

namespace plimzet::server {

// The client secret Apple's token endpoint takes: an ES256 JWT signed with the operator's ".p8"
// key, {"iss": team id, "sub": services id, "aud": Apple's issuer, "iat", "exp"} with the key id
// in its header. Made fresh for each use, valid five minutes. Throws std::runtime_error when the
// key cannot sign.
class AppleClientSecret {
public:
    static QByteArray make(const IdentityProviderConfig &apple, qint64 nowSecs);
};

} // namespace plimzet::server
