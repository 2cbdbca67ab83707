#include "OwnProfile.h"

#include "supabase/postgrest/PostgrestError.h"

#include <QJsonObject>
#include <optional>
#include <stdexcept>

namespace {

const QString profiles = QStringLiteral("profiles");

} // namespace

QCoro::Task<OwnProfile> OwnProfile::ensure(supabase::Client &client, QString userId, QString handle,
                                           QString displayName) {
    auto lookup = client.from(profiles).select(QStringLiteral("handle"));
    lookup.eq(QStringLiteral("id"), userId);
    const supabase::PostgrestResponse found = co_await lookup.execute();
    const QJsonArray rows = found.rows();
    if (!rows.isEmpty()) {
        OwnProfile existing{rows.first().toObject().value(QStringLiteral("handle")).toString(), false};
        co_return existing;
    }

    // The e-mail column is always empty: the server keeps addresses out of profiles.
    QJsonObject row;
    row.insert(QStringLiteral("id"), userId);
    row.insert(QStringLiteral("email"), QString());
    row.insert(QStringLiteral("handle"), handle);
    row.insert(QStringLiteral("display_name"), displayName);
    auto insert = client.from(profiles).insert(row);
    std::optional<supabase::PostgrestError> refused;
    try {
        co_await insert.execute();
    } catch (const supabase::PostgrestError &error) {
        refused = error;
    }
    // Two instances signing in as one account could both insert; only the handle's own
    // uniqueness means someone else has it.
    if (refused && refused->code() == QLatin1String("23505") &&
        refused->message().contains(QLatin1String("handle")))
        throw std::runtime_error(
            QStringLiteral("the handle @%1 is already taken; choose another with --handle")
                .arg(handle)
                .toStdString());
    if (refused)
        throw *refused;
    OwnProfile created{handle, true};
    co_return created;
}
