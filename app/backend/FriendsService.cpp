/*
 * Reads and changes the signed-in user's friendships and friend requests. Reads query the tables
 * with both sides' public profiles embedded through their foreign keys, then keep the side that is
 * not the user. Sending and accepting go through edge functions; cancelling and removing write the
 * tables directly. Every call depends on currentUserId(), which gives the lower-cased id of the
 * client's session.
 */
#include "backend/FriendsService.h"

#include "backend/InvokeEdge.h"
#include "backend/SupabaseClient.h"
#include "records/JsonFields.h"
#include "records/PlimzetError.h"
#include "records/PublicProfile.h"

namespace plimzet {

namespace {

// Appended through %1 to each embedded profile, so both sides of a row carry the same five
// columns.
const QString profileColumns = QStringLiteral("(id, handle, display_name, avatar_url, created_at)");

// One row of the friendship query, with both sides' public profiles under "a" and "b".
struct FriendshipRow {
    QString user_id_a;
    QString user_id_b;
    QString created_at;
    // Absent when the row has no embedded profile under that key, which lets listFriends skip the
    // row instead of failing.
    std::optional<PublicProfile> a;
    std::optional<PublicProfile> b;

    static FriendshipRow fromJson(const QJsonObject &object) {
        using namespace JsonFields;
        return {
            .user_id_a = requiredString(object, QStringLiteral("user_id_a")),
            .user_id_b = requiredString(object, QStringLiteral("user_id_b")),
            .created_at = requiredString(object, QStringLiteral("created_at")),
            .a = optionalRecord<PublicProfile>(object, QStringLiteral("a")),
            .b = optionalRecord<PublicProfile>(object, QStringLiteral("b")),
        };
    }
};

// The answer of "send-friend-request"; only checked, then dropped.
struct CreatedRequest {
    QString id;

    // Decoding the id makes a non-object answer, or one without an id, raise DecodingError even
    // though the caller drops the value.
    static CreatedRequest fromJson(const QJsonObject &object) {
        return {.id = JsonFields::requiredString(object, QStringLiteral("id"))};
    }
};

} // namespace

namespace FriendsService {

QCoro::Task<QList<Friend>> listFriends() {
    const std::optional<QString> me = currentUserId();
    if (!me)
        co_return QList<Friend>();
    // The aliases "a" and "b" name the embeds after the friendship's two foreign keys, so
    // FriendshipRow can tell which profile belongs to which column.
    const QString columns = QStringLiteral("user_id_a, user_id_b, created_at, "
                                           "a:profiles!friendships_user_id_a_fkey%1, "
                                           "b:profiles!friendships_user_id_b_fkey%1")
                                .arg(profileColumns);
    auto query = supabaseClient().from(QStringLiteral("friendships")).select(columns);
    // Matches rows where the user is on either side; *me is already lower-case, like the ids
    // compared below.
    query.or_(QStringLiteral("user_id_a.eq.%1,user_id_b.eq.%1").arg(*me));
    auto pending = query.execute();
    const supabase::PostgrestResponse response = co_await pending;

    QList<Friend> friends;
    for (const FriendshipRow &row : JsonFields::decodeList<FriendshipRow>(response.data)) {
        // Picks the other person: when user_id_a is the user the friend is b, otherwise a. For
        // user U and row (a=U, b=X) this gives X's profile.
        const std::optional<PublicProfile> &profile = row.user_id_a == *me ? row.b : row.a;
        if (!profile)
            continue;
        // This query reads no presence, so online starts false and platforms empty; friended_at is
        // the friendship row's time, created_at the profile's.
        friends.append(Friend{.id = profile->id,
                              .handle = profile->handle,
                              .display_name = profile->display_name,
                              .avatar_url = profile->avatar_url,
                              .created_at = profile->created_at,
                              .friended_at = row.created_at,
                              .online = false,
                              .platforms = {}});
    }
    co_return friends;
}

QCoro::Task<FriendRequests> listFriendRequests() {
    const std::optional<QString> me = currentUserId();
    if (!me)
        co_return FriendRequests();
    const QString columns = QStringLiteral("id, from_user, to_user, status, created_at, responded_at, "
                                           "from_profile:profiles!friend_requests_from_user_fkey%1, "
                                           "to_profile:profiles!friend_requests_to_user_fkey%1")
                                .arg(profileColumns);
    auto query = supabaseClient().from(QStringLiteral("friend_requests")).select(columns);
    // Only pending requests; the second argument false sorts created_at descending, newest first.
    query.or_(QStringLiteral("from_user.eq.%1,to_user.eq.%1").arg(*me))
        .eq(QStringLiteral("status"), QStringLiteral("pending"))
        .order(QStringLiteral("created_at"), false);
    auto pending = query.execute();
    const supabase::PostgrestResponse response = co_await pending;

    FriendRequests requests;
    for (const FriendRequest &request : JsonFields::decodeList<FriendRequest>(response.data)) {
        // A request whose to_user is the user goes to incoming even if from_user is also the user.
        // Rows matching neither side are dropped.
        if (request.to_user == *me)
            requests.incoming.append(request);
        else if (request.from_user == *me)
            requests.outgoing.append(request);
    }
    co_return requests;
}

// With neither given the body is an empty object, and the edge function decides whether that is
// refused.
QCoro::Task<void> sendFriendRequest(std::optional<QString> email, std::optional<QString> handle) {
    QJsonObject body;
    JsonFields::insertOptional(body, QStringLiteral("to_email"), email);
    JsonFields::insertOptional(body, QStringLiteral("to_handle"), handle);
    // Decoding the answer as CreatedRequest makes a malformed success answer a failure instead of
    // passing silently.
    auto pending = invokeEdge<CreatedRequest>(QStringLiteral("send-friend-request"), body);
    co_await pending;
}

QCoro::Task<void> acceptFriendRequest(QString id) {
    const QJsonObject body{{QStringLiteral("request_id"), id},
                           {QStringLiteral("action"), QStringLiteral("accept")}};
    auto pending = invokeEdge(QStringLiteral("respond-friend-request"), body);
    co_await pending;
}

QCoro::Task<void> cancelFriendRequest(QString id) {
    const QJsonObject change{{QStringLiteral("status"), QStringLiteral("cancelled")}};
    // Only the status column changes, matched on the request's id, and no rows are asked back.
    auto query = supabaseClient().from(QStringLiteral("friend_requests")).update(change);
    query.eq(QStringLiteral("id"), id);
    auto pending = query.execute();
    co_await pending;
}

QCoro::Task<void> removeFriend(QString otherUserId) {
    const std::optional<QString> me = currentUserId();
    if (!me)
        throw PlimzetError(QStringLiteral("Not signed in."));
    // The row is looked up with the smaller id by QString::compare in user_id_a. For ids "b…" and
    // "a…", user_id_a is "a…" whichever side the user is.
    const bool meFirst = QString::compare(*me, otherUserId) <= 0;
    const QString &a = meFirst ? *me : otherUserId;
    const QString &b = meFirst ? otherUserId : *me;
    auto query = supabaseClient().from(QStringLiteral("friendships")).delete_();
    query.eq(QStringLiteral("user_id_a"), a).eq(QStringLiteral("user_id_b"), b);
    auto pending = query.execute();
    co_await pending;
}

} // namespace FriendsService

} // namespace plimzet
