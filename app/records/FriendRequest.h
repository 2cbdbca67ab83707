#pragma once

#include "records/PlimzetEnums.h"
#include "records/PublicProfile.h"

#include <QJsonObject>
#include <QObject>
#include <QVariant>
#include <optional>

namespace plimzet {

// One row of the friend-requests table, with both sides' profiles when the query embeds them.
struct FriendRequest {
    Q_GADGET
    Q_PROPERTY(QString id MEMBER id)
    Q_PROPERTY(QString from_user MEMBER from_user)
    Q_PROPERTY(QString to_user MEMBER to_user)
    Q_PROPERTY(QString status READ statusRaw)
    Q_PROPERTY(QString created_at MEMBER created_at)
    Q_PROPERTY(QString responded_at READ respondedAtOrEmpty)
    Q_PROPERTY(QVariant from_profile READ fromProfileVariant)
    Q_PROPERTY(QVariant to_profile READ toProfileVariant)

public:
    QString id;
    QString from_user;
    QString to_user;
    FriendRequestStatus status{};
    QString created_at;
    std::optional<QString> responded_at;
    std::optional<PublicProfile> from_profile;
    std::optional<PublicProfile> to_profile;

    static FriendRequest fromJson(const QJsonObject &object);
    QJsonObject toJson() const;

    QString statusRaw() const { return rawValue(status); }
    QString respondedAtOrEmpty() const { return responded_at.value_or(QString()); }
    // The embedded profile as a PublicProfile gadget, or a null QVariant when absent.
    QVariant fromProfileVariant() const;
    QVariant toProfileVariant() const;

    bool operator==(const FriendRequest &) const = default;
};

} // namespace plimzet
