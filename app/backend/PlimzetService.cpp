/*
 * Sends plimzets through an edge function and reads the user's history from the "plimzets" table.
 * The reads need a signed-in user and return empty lists without one, sending no query. listRecent
 * embeds both profiles for display. listReceived reads bare rows and tolerates undecodable ones.
 */
#include "backend/PlimzetService.h"

#include "backend/InvokeEdge.h"
#include "backend/SupabaseClient.h"
#include "records/DecodingError.h"
#include "records/JsonFields.h"

#include <QJsonArray>

namespace plimzet {

namespace PlimzetService {

QCoro::Task<SendResponse> send(QString toUserId, QString emoji, PlimzetSettings settings) {
    const QJsonObject body{{QStringLiteral("to_user_id"), toUserId},
                           {QStringLiteral("emoji"), emoji},
                           {QStringLiteral("settings"), settings.toJson()}};
    auto pending = invokeEdge<SendResponse>(QStringLiteral("send-plimzet"), body);
    // Returns the decoded SendResponse; a failing or malformed answer propagates as the caller's
    // exception.
    co_return co_await pending;
}

QCoro::Task<QList<PlimzetWithProfiles>> listRecent(int limit, std::optional<QString> withUserId) {
    const std::optional<QString> me = currentUserId();
    if (!me)
        co_return QList<PlimzetWithProfiles>();
    const QString columns = QStringLiteral(
        "id, from_user, to_user, emoji, settings, created_at, "
        "from_profile:profiles!plimzets_from_user_fkey(id, handle, display_name, avatar_url, created_at), "
        "to_profile:profiles!plimzets_to_user_fkey(id, handle, display_name, avatar_url, created_at)");
    // For user M and other O, the conversation filter is
    // "and(from_user.eq.M,to_user.eq.O),and(from_user.eq.O,to_user.eq.M)", matching both
    // directions only. Without O it matches anything M sent or received.
    const QString filter =
        withUserId ? QStringLiteral("and(from_user.eq.%1,to_user.eq.%2),and(from_user.eq.%2,to_user.eq.%1)")
                         .arg(*me, *withUserId)
                   : QStringLiteral("from_user.eq.%1,to_user.eq.%1").arg(*me);
    auto query = supabaseClient().from(QStringLiteral("plimzets")).select(columns);
    // Newest first (ascending false), cut to `limit` rows on the server.
    query.or_(filter).order(QStringLiteral("created_at"), false).limit(limit);
    auto pending = query.execute();
    const supabase::PostgrestResponse response = co_await pending;
    co_return JsonFields::decodeList<PlimzetWithProfiles>(response.data);
}

QCoro::Task<QList<Plimzet>> listReceived(std::optional<QString> since, int limit) {
    const std::optional<QString> me = currentUserId();
    if (!me)
        co_return QList<Plimzet>();
    auto query = supabaseClient()
                     .from(QStringLiteral("plimzets"))
                     .select(QStringLiteral("id, from_user, to_user, emoji, settings, created_at"));
    query.eq(QStringLiteral("to_user"), *me);
    // With `since`, rows at or after it are taken in ascending order so the oldest come first.
    // Without it, one newest row is fetched whatever `limit` is.
    if (since)
        query.gte(QStringLiteral("created_at"), *since)
            .order(QStringLiteral("created_at"), true)
            .limit(limit);
    else
        query.order(QStringLiteral("created_at"), false).limit(1);
    auto pending = query.execute();
    const supabase::PostgrestResponse response = co_await pending;
    // A row that does not decode is left out, as the live feed drops it; the others still count.
    QList<Plimzet> rows;
    // If the data is not an array, toArray() yields an empty array and the result is an empty
    // list.
    for (const QJsonValue &row : response.data.toArray()) {
        try {
            rows.append(Plimzet::fromJson(row.toObject()));
        } catch (const DecodingError &) {
        }
    }
    co_return rows;
}

} // namespace PlimzetService

} // namespace plimzet
