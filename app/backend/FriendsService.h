#pragma once

#include "records/Friend.h"
#include "records/FriendRequest.h"

#include <QCoroTask>
#include <QList>
#include <QString>
#include <optional>

namespace plimzet {

// The signed-in user's friends and pending friend requests. Reads, cancelling and removing go to
// the tables "friendships" and "friend_requests"; sending and accepting go through edge
// functions, whose failures arrive as PlimzetError (see invokeEdge).
namespace FriendsService {

struct FriendRequests {
    QList<FriendRequest> incoming;
    QList<FriendRequest> outgoing;

    bool operator==(const FriendRequests &) const = default;
};

// Empty when nobody is signed in. Friendships whose friend profile is not embedded are skipped.
QCoro::Task<QList<Friend>> listFriends();

// The pending requests to (incoming) and from (outgoing) the user, newest first.
QCoro::Task<FriendRequests> listFriendRequests();

// Sends "to_email" and/or "to_handle", each only when given.
QCoro::Task<void> sendFriendRequest(std::optional<QString> email, std::optional<QString> handle);

QCoro::Task<void> acceptFriendRequest(QString id);

// Marks the request cancelled; the backend's access rules decide whether that is allowed.
QCoro::Task<void> cancelFriendRequest(QString id);

// Deletes the friendship row of the user and otherUserId; "Not signed in." without a user.
QCoro::Task<void> removeFriend(QString otherUserId);

} // namespace FriendsService

} // namespace plimzet
