#pragma once

#include "Caller.h"
#include "pg/PgError.h"
#include "pg/PgResult.h"

#include <QJsonObject>
#include <optional>

namespace plimzet::server {

// An access token stays valid by its signature until it expires, but the session it was issued
// for may end sooner (a sign-out, a deleted account). A request of a signed-in caller checks, in
// its own transaction, that the token's user and the session it names still exist, and fails the
// transaction with SQLSTATE PT401 before anything else runs when they do not. Done in the
// database on every request, it needs no cache invalidation and holds for every server process
// on the same database; folded into the statement that assumes the caller's role, it adds no
// statement to the round trip that is made anyway, only a primary-key lookup.
namespace LiveSession {

// The check for a token's claims: none when "sub" is not a UUID (API keys, tokens that name no
// user). A "session_id" that is not a UUID checks only the user.
std::optional<PgStatement> check(const QJsonObject &claims);

// The statement that opens a caller's transaction: PgSql's assumeRole, with the check folded in
// when the caller's claims call for one. Run it first, inside PgPool::transaction.
PgStatement assumeCaller(const Caller &caller);

// Whether a failure is the check's refusal; its message then says which of the two is gone.
bool refused(const PgError &error);

} // namespace LiveSession

} // namespace plimzet::server
