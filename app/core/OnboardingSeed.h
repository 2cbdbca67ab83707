#pragma once

#include <QString>
#include <optional>

namespace plimzet {

// The suggested display name (possibly empty) and picture address for a new account.
struct OnboardingSeed {
    QString suggestedDisplayName;
    std::optional<QString> avatarURL;

    bool operator==(const OnboardingSeed &) const = default;
};

} // namespace plimzet
