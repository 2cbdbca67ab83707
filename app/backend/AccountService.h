#pragma once

#include <QCoroTask>

namespace plimzet {

// The signed-in user's account as a whole. Its own failures and the backend's refusals (with the
// backend's sentence) are PlimzetError; network failures pass through.
namespace AccountService {

// Deletes the account and everything of it on the backend, in one step there: the profile,
// friendships and requests, plimzets sent and received, blocks, mutes and every session. The
// local session is left to the caller, who signs out afterwards. "Not signed in." when nobody is.
QCoro::Task<void> deleteMyAccount();

} // namespace AccountService

} // namespace plimzet
