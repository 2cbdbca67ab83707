/*
 * Reads the user's mutes and blocks from the backend as id sets and keeps the last send settings
 * in QSettings. readIds does the one query and turns every failure into an absent result. The list
 * functions collapse that absence to an empty set. The read functions keep it, so callers can tell
 * a failure from an empty list.
 */
#include "backend/Preferences.h"

#include "backend/SupabaseClient.h"
#include "records/JsonFields.h"

#include <QJsonDocument>
#include <QSettings>

namespace plimzet {

namespace {

const QString sendSettingsKey = QStringLiteral("plimzet.sendSettings");

// The values of one required text column of every row the backend lets the user read; nothing
// on any failure.
QCoro::Task<std::optional<QSet<QString>>> readIds(QString table, QString column) {
    // The catch-all also covers network errors, backend refusals and a missing or non-text column,
    // all of which give nullopt.
    try {
        const auto query = supabaseClient().from(table).select(column);
        auto pending = query.execute();
        const supabase::PostgrestResponse response = co_await pending;
        // A single malformed row fails the whole read rather than yielding a partial set.
        if (!response.data.isArray())
            co_return std::nullopt;
        QSet<QString> ids;
        for (const QJsonValue &row : response.data.toArray()) {
            if (!row.isObject())
                co_return std::nullopt;
            // Duplicate values collapse because the result is a set.
            ids.insert(JsonFields::requiredString(row.toObject(), column));
        }
        co_return ids;
    } catch (...) {
        co_return std::nullopt;
    }
}

QCoro::Task<QSet<QString>> listIds(QString table, QString column) {
    auto pending = readIds(std::move(table), std::move(column));
    // Absence becomes an empty set, so a failed read mutes or blocks nobody.
    co_return (co_await pending).value_or(QSet<QString>());
}

} // namespace

namespace Preferences {

QCoro::Task<QSet<QString>> listMutes() {
    return listIds(QStringLiteral("mutes"), QStringLiteral("muted_user"));
}

QCoro::Task<QSet<QString>> listBlocks() {
    return listIds(QStringLiteral("blocks"), QStringLiteral("blocked"));
}

QCoro::Task<std::optional<QSet<QString>>> readMutes() {
    return readIds(QStringLiteral("mutes"), QStringLiteral("muted_user"));
}

QCoro::Task<std::optional<QSet<QString>>> readBlocks() {
    return readIds(QStringLiteral("blocks"), QStringLiteral("blocked"));
}

std::optional<SavedSendSettings> savedSendSettings() {
    const QVariant stored = QSettings().value(sendSettingsKey);
    // Only a byte-array value is read; any other stored type, or no value at all, gives nothing.
    if (stored.typeId() != QMetaType::QByteArray)
        return std::nullopt;
    try {
        // A parse or decode failure returns nothing and leaves the stored bytes untouched.
        return SavedSendSettings::fromJson(JsonFields::parseObject(stored.toByteArray()));
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

void saveSendSettings(const SavedSendSettings &settings) {
    QSettings().setValue(sendSettingsKey, QJsonDocument(settings.toJson()).toJson(QJsonDocument::Compact));
}

} // namespace Preferences

} // namespace plimzet
