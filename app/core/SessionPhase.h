#pragma once

#include "records/Profile.h"

#include <QString>
#include <optional>

namespace plimzet {

// What the app shows, with the data that screen needs: onboarding (the seed for the form and
// whether the address is a private relay), ready (the user's own profile), loading, or signed
// out. Two phases are equal when their kind and their payload are equal.
struct SessionPhase {
    enum class Kind { needsOnboarding, ready, loading, signedOut };

    Kind kind = Kind::loading;
    Profile profile;
    QString suggestedDisplayName;
    std::optional<QString> avatarURL;
    bool isRelayEmail = false;

    static SessionPhase loading() { return {}; }
    static SessionPhase signedOut() { return {Kind::signedOut, {}, {}, {}, false}; }
    static SessionPhase ready(Profile own) { return {Kind::ready, std::move(own), {}, {}, false}; }
    static SessionPhase needsOnboarding(QString name, std::optional<QString> avatar, bool relay) {
        return {Kind::needsOnboarding, {}, std::move(name), std::move(avatar), relay};
    }

    bool operator==(const SessionPhase &) const = default;
};

} // namespace plimzet
