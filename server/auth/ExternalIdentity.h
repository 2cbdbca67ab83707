#pragma once

#include <QJsonObject>
#include <QString>

namespace plimzet::server {

// Who an identity provider says the person is.
struct ExternalIdentity {
    QString provider;         // "google", "apple"
    QString subject;          // the provider's stable id for the person ("sub")
    QString email;            // lower case
    QJsonObject identityData; // stored on the identity and merged into the user's metadata

    // From the verified claims of the provider's identity token: sub, email, and the name
    // (as "full_name" and "name") and picture (as "avatar_url" and "picture") when present.
    static ExternalIdentity fromClaims(const QString &provider, const QJsonObject &claims);
};

} // namespace plimzet::server
