#include "backend/PlimzetService.h"

#include "backend/InvokeEdge.h"
#include "backend/SupabaseClient.h"
#include "records/JsonFields.h"

namespace plimzet {

namespace PlimzetService {

QCoro::Task<SendResponse> send(QString toUserId, QString emoji, PlimzetSettings settings) {
    const QJsonObject body{{QStringLiteral("to_user_id"), toUserId},
                           {QStringLiteral("emoji"), emoji},
                           {QStringLiteral("settings"), settings.toJson()}};
    auto pending = invokeEdge<SendResponse>(QStringLiteral("send-plimzet"), body);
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
    const QString filter =
        withUserId ? QStringLiteral("and(from_user.eq.%1,to_user.eq.%2),and(from_user.eq.%2,to_user.eq.%1)")
                         .arg(*me, *withUserId)
                   : QStringLiteral("from_user.eq.%1,to_user.eq.%1").arg(*me);
    auto query = supabaseClient().from(QStringLiteral("plimzets")).select(columns);
    query.or_(filter).order(QStringLiteral("created_at"), false).limit(limit);
    auto pending = query.execute();
    const supabase::PostgrestResponse response = co_await pending;
    co_return JsonFields::decodeList<PlimzetWithProfiles>(response.data);
}

} // namespace PlimzetService

} // namespace plimzet
