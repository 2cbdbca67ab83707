/*
 * Reads and writes the signed-in user's row in "profiles". Handles are normalised and checked
 * against HandleRule before any write. writeProfiles runs the insert or update and maps the
 * unique-violation code 23505 to "That handle is taken.". Ids are compared lower-cased, matching
 * currentUserId().
 */
#include "backend/ProfileService.h"

#include "backend/SupabaseClient.h"
#include "records/HandleRule.h"
#include "records/JsonFields.h"
#include "records/PlimzetError.h"
#include "supabase/postgrest/PostgrestError.h"

namespace plimzet {

namespace {

const QString profilesTable = QStringLiteral("profiles");

PlimzetError notSignedIn() {
    return PlimzetError(QStringLiteral("Not signed in."));
}

// Validation runs on the normalised form, and the normalised form is what gets stored. An invalid
// handle throws the rule's own message before any request is sent.
QString checkedHandle(const QString &handle) {
    const QString normalized = HandleRule::normalize(handle);
    if (!HandleRule::isValid(normalized))
        throw PlimzetError(HandleRule::message());
    return normalized;
}

// Runs a write that asks for its rows back; a unique violation means the handle is taken.
QCoro::Task<QList<Profile>> writeProfiles(supabase::PostgrestFilterBuilder query) {
    // Declared outside the try so that only failures of the request itself are mapped, not the
    // decoding below.
    supabase::PostgrestResponse response;
    try {
        auto pending = query.execute();
        response = co_await pending;
    } catch (const supabase::PostgrestError &error) {
        // 23505 is PostgreSQL's unique-violation code. Any other PostgrestError is rethrown
        // unchanged, keeping its status for isOutage and isRefusedSession.
        if (error.code() == QStringLiteral("23505"))
            throw PlimzetError(QStringLiteral("That handle is taken."), QStringLiteral("23505"));
        throw;
    }
    co_return JsonFields::decodeList<Profile>(response.data);
}

} // namespace

namespace ProfileService {

QCoro::Task<std::optional<Profile>> getMyProfile() {
    const std::optional<QString> me = currentUserId();
    if (!me)
        co_return std::nullopt;
    auto query = supabaseClient().from(profilesTable).select(QStringLiteral("*"));
    query.eq(QStringLiteral("id"), *me);
    auto pending = query.execute();
    const supabase::PostgrestResponse response = co_await pending;
    // A decode failure of the row propagates. An empty result means the user has no profile yet.
    const QList<Profile> profiles = JsonFields::decodeList<Profile>(response.data);
    if (profiles.isEmpty())
        co_return std::nullopt;
    co_return profiles.first();
}

QCoro::Task<Profile> createMyProfile(QString handle, QString displayName, std::optional<QString> avatarURL) {
    // The full user is read instead of currentUserId() because the row also needs the email.
    const std::optional<supabase::User> user = supabaseClient().auth().currentUser();
    if (!user)
        throw notSignedIn();
    const QString normalized = checkedHandle(handle);
    // A display name of only spaces and tabs falls back to the handle. For example, handle "alice"
    // with display name " \t" stores display_name "alice".
    QString name = HandleRule::trimSpacesAndTabs(displayName);
    if (name.isEmpty())
        name = normalized;

    // The id is lower-cased to match currentUserId(). A missing email is sent as an empty string,
    // and avatar_url only when given.
    QJsonObject newProfile{{QStringLiteral("id"), user->id.toLower()},
                           {QStringLiteral("email"), user->email.value_or(QString())},
                           {QStringLiteral("handle"), normalized},
                           {QStringLiteral("display_name"), name}};
    JsonFields::insertOptional(newProfile, QStringLiteral("avatar_url"), avatarURL);

    auto query = supabaseClient().from(profilesTable).insert(newProfile);
    // Asks the insert to return the new row, so the result reflects what the backend stored.
    query.select(QStringLiteral("*"));
    auto pending = writeProfiles(std::move(query));
    const QList<Profile> profiles = co_await pending;
    if (profiles.isEmpty())
        throw PlimzetError(QStringLiteral("Profile insert returned no row."));
    co_return profiles.first();
}

QCoro::Task<Profile> updateMyHandle(QString handle) {
    const std::optional<QString> me = currentUserId();
    if (!me)
        throw notSignedIn();
    const QString normalized = checkedHandle(handle);

    const QJsonObject change{{QStringLiteral("handle"), normalized}};
    auto query = supabaseClient().from(profilesTable).update(change);
    query.eq(QStringLiteral("id"), *me).select(QStringLiteral("*"));
    auto pending = writeProfiles(std::move(query));
    const QList<Profile> profiles = co_await pending;
    if (profiles.isEmpty())
        throw PlimzetError(QStringLiteral("Handle update returned no row."));
    co_return profiles.first();
}

QCoro::Task<bool> isHandleAvailable(QString handle) {
    const QString normalized = HandleRule::normalize(handle);
    if (!HandleRule::isValid(normalized))
        co_return false;
    // Asks for an exact count; the count, not the rows, decides the answer.
    auto query =
        supabaseClient().from(profilesTable).select(QStringLiteral("id"), true, supabase::CountMethod::Exact);
    query.ilike(QStringLiteral("handle"), normalized);
    auto pending = query.execute();
    const supabase::PostgrestResponse response = co_await pending;
    // A missing count is read as available, as is a count of zero. A count of one or more means
    // the handle is taken.
    co_return !response.count || *response.count == 0;
}

} // namespace ProfileService

} // namespace plimzet
