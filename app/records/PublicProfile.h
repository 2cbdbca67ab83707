/*
 * Holds another user's public profile for QML. avatarUrlOrEmpty exposes the address as an empty
 * string when none is set, so QML never receives an undefined value. JSON conversion is declared
 * here, and the defaulted equality compares all five fields.
 */
#pragma once

#include <QJsonObject>
#include <QObject>
#include <optional>

namespace plimzet {

// Another user's public profile, as embedded in friendship, friend-request and plimzet rows.
struct PublicProfile {
    Q_GADGET
    Q_PROPERTY(QString id MEMBER id)
    Q_PROPERTY(QString handle MEMBER handle)
    Q_PROPERTY(QString display_name MEMBER display_name)
    Q_PROPERTY(QString avatar_url READ avatarUrlOrEmpty)
    Q_PROPERTY(QString created_at MEMBER created_at)

public:
    QString id;
    QString handle;
    QString display_name;
    std::optional<QString> avatar_url;
    QString created_at;

    static PublicProfile fromJson(const QJsonObject &object);
    QJsonObject toJson() const;

    QString avatarUrlOrEmpty() const { return avatar_url.value_or(QString()); }

    bool operator==(const PublicProfile &) const = default;
};

} // namespace plimzet
