/*
 * Turns the claims of a verified identity token into an ExternalIdentity whose identity data
 * AuthStore stores on the identity and merges into the user. The address is normalised, and
 * vouching holds only for a non-empty address.
 */
#include "ExternalIdentity.h"

namespace plimzet::server {

using namespace Qt::Literals::StringLiterals;

ExternalIdentity ExternalIdentity::fromClaims(const QString &provider, const QJsonObject &claims,
                                              bool emailVouched, bool standIn) {
    ExternalIdentity identity;
    identity.provider = provider;
    identity.subject = claims.value("sub").toString();
    // Trimmed and lower-cased so the e-mail match in account merging sees the same address from
    // two providers as equal.
    identity.email = claims.value("email").toString().trimmed().toLower();
    // An empty address is never vouched, so it can neither join an account nor be joined.
    identity.emailVouched = emailVouched && !identity.email.isEmpty();
    identity.standIn = standIn;
    QJsonObject data{
        {"iss", claims.value("iss").toString()},   {"sub", identity.subject},
        {"provider_id", identity.subject},         {"email", identity.email},
        {"email_verified", identity.emailVouched}, {"phone_verified", false},
    };
    // Written only when true; merging reads a missing key as false through coalesce.
    if (standIn)
        data.insert("stand_in", true);
    const QString name = claims.value("name").toString().trimmed();
    if (!name.isEmpty()) {
        data.insert("full_name", name);
        data.insert("name", name);
    }
    const QString picture = claims.value("picture").toString();
    if (!picture.isEmpty()) {
        data.insert("avatar_url", picture);
        data.insert("picture", picture);
    }
    identity.identityData = data;
    return identity;
}

} // namespace plimzet::server
