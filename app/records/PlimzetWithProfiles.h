#pragma once

#include "records/PlimzetSettings.h"
#include "records/PublicProfile.h"

#include <QJsonObject>
#include <QObject>
#include <QVariant>
#include <optional>

namespace plimzet {

// A plimzet with both sides' profiles embedded, as listed by the history query.
struct PlimzetWithProfiles {
    Q_GADGET
    Q_PROPERTY(QString id MEMBER id)
    Q_PROPERTY(QString from_user MEMBER from_user)
    Q_PROPERTY(QString to_user MEMBER to_user)
    Q_PROPERTY(QString emoji MEMBER emoji)
    Q_PROPERTY(PlimzetSettings settings MEMBER settings)
    Q_PROPERTY(QString created_at MEMBER created_at)
    Q_PROPERTY(QVariant from_profile READ fromProfileVariant)
    Q_PROPERTY(QVariant to_profile READ toProfileVariant)

public:
    QString id;
    QString from_user;
    QString to_user;
    QString emoji;
    PlimzetSettings settings;
    QString created_at;
    std::optional<PublicProfile> from_profile;
    std::optional<PublicProfile> to_profile;

    static PlimzetWithProfiles fromJson(const QJsonObject &object);
    QJsonObject toJson() const;

    // The embedded profile as a PublicProfile gadget, or a null QVariant when absent.
    QVariant fromProfileVariant() const;
    QVariant toProfileVariant() const;

    bool operator==(const PlimzetWithProfiles &) const = default;
};

} // namespace plimzet
