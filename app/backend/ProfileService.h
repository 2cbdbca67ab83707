#pragma once

#include "records/Profile.h"

#include <QCoroTask>
#include <QString>
#include <optional>

namespace plimzet {

// The signed-in user's row of the table "profiles": read, create, rename, and whether a handle
// is free. Failures of its own are PlimzetError; the backend's and the decoder's pass through.
namespace ProfileService {

// Absent when nobody is signed in (nothing is sent) or the user has no profile yet.
QCoro::Task<std::optional<Profile>> getMyProfile();

// "Not signed in.", the handle rule's message, "That handle is taken." (code "23505") or
// "Profile insert returned no row.". An empty display name becomes the handle.
QCoro::Task<Profile> createMyProfile(QString handle, QString displayName, std::optional<QString> avatarURL);

// Like createMyProfile; "Handle update returned no row." when nothing was updated.
QCoro::Task<Profile> updateMyHandle(QString handle);

// False without a request when the handle fails the rule. The normalised handle is used as a
// case-insensitive like pattern as it is, so an underscore matches any one character.
QCoro::Task<bool> isHandleAvailable(QString handle);

} // namespace ProfileService

} // namespace plimzet
