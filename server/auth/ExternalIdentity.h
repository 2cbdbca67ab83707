#pragma once

#include <QJsonObject>
#include <QString>

namespace plimzet::server {

// Who an identity provider says the person is.
struct ExternalIdentity {
    QString provider;          // "google", "apple", or a configured provider's name
    QString subject;           // the provider's stable id for the person ("sub")
    QString email;             // lower case
    bool emailVouched = false; // the provider vouches that the address is the person's
    bool standIn = false;      // made by the server's own stand-in pages, not by a real provider
    QJsonObject identityData;  // stored on the identity and merged into the user's metadata

    // From the verified claims of the provider's identity token: sub, email, and the name
    // (as "full_name" and "name") and picture (as "avatar_url" and "picture") when present.
    // The identity data records "email_verified" as `emailVouched` and, for the stand-in,
    // "stand_in": true; account merging reads both.
    static ExternalIdentity fromClaims(const QString &provider, const QJsonObject &claims, bool emailVouched,
                                       bool standIn);
};

} // namespace plimzet::server
