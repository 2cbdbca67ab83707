/*
 * Builders for the record types the screens' tests use, filling the required fields with fixed ids
 * and timestamps, so a test names only the ids, handles and display names it cares about.
 */
#pragma once

#include "records/Friend.h"
#include "records/FriendRequest.h"
#include "records/PlimzetWithProfiles.h"

// Small records for the screens' tests.
namespace plimzet {

inline PublicProfile profileOf(const QString &id, const QString &handle, const QString &name) {
    // The profile has no avatar.
    return PublicProfile{id, handle, name, std::nullopt, QStringLiteral("2026-01-01T00:00:00Z")};
}

inline Friend friendOf(const QString &id, const QString &handle, const QString &name) {
    Friend person;
    person.id = id;
    person.handle = handle;
    person.display_name = name;
    person.created_at = QStringLiteral("2026-01-01T00:00:00Z");
    person.friended_at = QStringLiteral("2026-01-02T00:00:00Z");
    return person;
}

inline FriendRequest requestOf(const QString &id, std::optional<PublicProfile> from,
                               std::optional<PublicProfile> to) {
    FriendRequest request;
    request.id = id;
    // With no profile given, the request's user ids fall back to fixed placeholders.
    request.from_user = from ? from->id : QStringLiteral("u-from");
    request.to_user = to ? to->id : QStringLiteral("u-to");
    request.status = FriendRequestStatus::pending;
    request.created_at = QStringLiteral("2026-01-03T00:00:00Z");
    // The profiles are moved only after their ids have been read above.
    request.from_profile = std::move(from);
    request.to_profile = std::move(to);
    return request;
}

} // namespace plimzet
