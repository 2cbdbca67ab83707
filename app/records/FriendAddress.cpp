/*
 * Turns typed add-friend text into a handle or an e-mail address, depending on where its '@' sits.
 */
#include "records/FriendAddress.h"

#include "records/HandleRule.h"

namespace plimzet {

std::optional<FriendAddress> FriendAddress::fromTyped(const QString &typed) {
    const QString text = HandleRule::trimSpacesAndTabs(typed);
    if (text.isEmpty())
        return std::nullopt;
    if (text.startsWith(u'@'))
        return FriendAddress{.email = std::nullopt, .handle = text.mid(1).toLower()};
    if (text.contains(u'@'))
        return FriendAddress{.email = text.toLower(), .handle = std::nullopt};
    return FriendAddress{.email = std::nullopt, .handle = text.toLower()};
}

} // namespace plimzet
