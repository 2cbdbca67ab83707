#pragma once

#include "records/Plimzet.h"

#include <QCoroTask>

namespace plimzet {

// Where the realtime subscription hands its events: implemented by the app-wide state, which the
// subscription reaches only through a weak reference. Neither operation fails.
class RealtimeHandler {
public:
    virtual ~RealtimeHandler() = default;

    // One plimzet addressed to the signed-in user; the next is handed over only after this ends.
    virtual QCoro::Task<void> handleIncomingPlimzet(Plimzet plimzet) = 0;
    // A friend request addressed to the signed-in user was inserted: reload friends and requests.
    virtual QCoro::Task<void> runRefreshFriendsAndRequests() = 0;
    // Posts a system notification (the request listener's "New friend request").
    virtual QCoro::Task<void> postNotification(QString title, QString body) = 0;
};

} // namespace plimzet
