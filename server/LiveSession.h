#pragma once

#include "pg/PgError.h"
#include "pg/PgResult.h"

#include <QJsonObject>
#include <optional>

namespace plimzet::server {

// An access token stays valid by its signature until it expires, but the session it was issued
// for may end sooner (a sign-out, a deleted account). The check is a statement that a request of
// a signed-in caller runs first in its transaction: it fails the transaction with SQLSTATE PT401
// when the token's user, or the session it names, no longer exists, so nothing else runs. Done in
// the database, on every request, it needs no cache invalidation and holds for every server
// process on the same database; it costs one primary-key lookup in a round trip that is made
// anyway.
namespace LiveSession {

// The check for a token's claims: none when "sub" is not a UUID (API keys, tokens that name no
// user). A "session_id" that is not a UUID checks only the user.
std::optional<PgStatement> check(const QJsonObject &claims);

// Whether a failure is the check's refusal; its message then says which of the two is gone.
bool refused(const PgError &error);

} // namespace LiveSession

} // namespace plimzet::server
