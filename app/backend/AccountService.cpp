/*
 * Asks the backend's "delete-account" edge function to remove the signed-in user's account, after
 * checking locally that someone is signed in.
 */
#include "backend/AccountService.h"

#include "backend/InvokeEdge.h"
#include "backend/SupabaseClient.h"
#include "records/PlimzetError.h"

namespace plimzet::AccountService {

QCoro::Task<void> deleteMyAccount() {
    if (!currentUserId())
        throw PlimzetError(QStringLiteral("Not signed in."));
    auto pending = invokeEdge(QStringLiteral("delete-account"), QJsonObject{});
    co_await pending;
}

} // namespace plimzet::AccountService
