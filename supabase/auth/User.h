#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <optional>

namespace supabase {

// The GoTrue user object. Unknown keys are kept in `raw`.
struct User {
    QString id;
    QString aud;
    QString role;
    std::optional<QString> email; // absent when GoTrue sends "" or nothing
    std::optional<QString> phone;
    QJsonObject appMetadata;
    QJsonObject userMetadata;
    QJsonArray identities;
    QString createdAt;
    QString updatedAt;
    std::optional<QString> lastSignInAt;
    std::optional<QString> emailConfirmedAt;
    bool isAnonymous = false;
    QJsonObject raw;

    // Throws DecodingError when "id" is missing or not a string.
    static User fromJson(const QJsonObject &json);
    QJsonObject toJson() const;
    bool operator==(const User &) const = default;
};

} // namespace supabase
