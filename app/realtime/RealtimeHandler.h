#pragma once

#include "records/Plimzet.h"

#include <QCoroTask>
#include <QList>

namespace plimzet {

// Where the realtime subscription hands its events: implemented by the app-wide state, which the
// subscription reaches only through a weak reference. No operation fails, and no two of them
// overlap for plimzets: each is awaited before the next plimzet is handed over.
class RealtimeHandler {
public:
    virtual ~RealtimeHandler() = default;

    // One plimzet addressed to the signed-in user, as it arrived live.
    virtual QCoro::Task<void> handleIncomingPlimzet(Plimzet plimzet) = 0;
    // After a (re)subscription: the plimzets sent to the user while nothing listened, oldest
    // first, none handed over before (possibly none). `resumed` is true for every subscription
    // of a session but its first, when friend requests may have been missed as well.
    virtual QCoro::Task<void> handleCaughtUp(QList<Plimzet> plimzets, bool resumed) = 0;
    // A friend request addressed to the signed-in user was inserted: reload friends and requests.
    virtual QCoro::Task<void> runRefreshFriendsAndRequests() = 0;
    // Posts a system notification (the request listener's "New friend request") about `topic`:
    // "friend-request:<request id>", "friends" or "history", or nothing in particular when empty.
    virtual QCoro::Task<void> postNotification(QString title, QString body, QString topic) = 0;
    // The signed-in user blocked or muted `userId` (on this device or another), as it happened.
    virtual void blockAdded(const QString &userId) = 0;
    virtual void muteAdded(const QString &userId) = 0;
};

} // namespace plimzet
