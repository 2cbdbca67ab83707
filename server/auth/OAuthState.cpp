/*
 * Packs a browser sign-in's state into an HS256 token and reads it back. A token is refused when
 * its signature or expiry fails, when it lacks the purpose marker or a numeric expiry, or when it
 * names no provider or return address.
 */
#include "OAuthState.h"

#include "jwt/Jwt.h"

#include <QJsonObject>

namespace plimzet::server {

using namespace Qt::Literals::StringLiterals;

namespace {
const QString kPurpose = u"oauth_state"_s;
}

QByteArray OAuthState::sign(const QByteArray &secret, qint64 nowSecs) const {
    // "purpose" keeps a state token from passing for anything else signed with the same secret.
    return Jwt::signHs256(QJsonObject{{"purpose", kPurpose},
                                      {"provider", provider},
                                      {"referrer", redirectTo},
                                      {"flow_state_id", flowStateId},
                                      {"sign_in_id", signInId},
                                      {"exp", nowSecs + lifetimeSeconds}},
                          secret);
}

std::optional<OAuthState> OAuthState::verify(const QByteArray &token, const QByteArray &secret,
                                             qint64 nowSecs) {
    try {
        // Any Jwt::Error raised here becomes nullopt below, so callers see a single failure value.
        const QJsonObject claims = Jwt::verifyHs256(token, secret, nowSecs).claims;
        // A token without a numeric "exp" is refused here even when its signature holds.
        if (claims.value("purpose").toString() != kPurpose || !claims.value("exp").isDouble())
            return std::nullopt;
        OAuthState state{claims.value("provider").toString(), claims.value("referrer").toString(),
                         claims.value("flow_state_id").toString(), claims.value("sign_in_id").toString()};
        // flowStateId and signInId may be empty; provider and redirectTo may not.
        if (state.provider.isEmpty() || state.redirectTo.isEmpty())
            return std::nullopt;
        return state;
    } catch (const Jwt::Error &) {
        return std::nullopt;
    }
}

} // namespace plimzet::server
