#include "realtime/DeliveryMark.h"

#include "records/Timestamp.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>

namespace plimzet {

namespace {

// Ids kept at most, whatever the window holds: a burst of thousands must not grow the store.
constexpr qsizetype maxEntries = 500;

} // namespace

DeliveryMark::DeliveryMark(QString userId)
    : m_userId(std::move(userId)), m_key(QStringLiteral("plimzet.delivered/") + m_userId) {
    const QJsonObject stored = QJsonDocument::fromJson(QSettings().value(m_key).toByteArray()).object();
    const std::optional<QDateTime> newest =
        Timestamp::parse(stored.value(QLatin1String("newest")).toString());
    if (!newest)
        return;
    m_newest = newest;
    for (const QJsonValue &value : stored.value(QLatin1String("ids")).toArray()) {
        const QJsonArray pair = value.toArray();
        const std::optional<QDateTime> at = Timestamp::parse(pair.at(1).toString());
        const QString id = pair.at(0).toString();
        if (at && !id.isEmpty() && !m_ids.contains(id)) {
            m_entries.append({id, *at});
            m_ids.insert(id);
        }
    }
}

std::optional<QString> DeliveryMark::fetchFrom() const {
    if (!m_newest)
        return std::nullopt;
    return Timestamp::format(m_newest->addSecs(-window));
}

void DeliveryMark::record(const Plimzet &plimzet) {
    if (note(plimzet))
        save();
}

void DeliveryMark::record(const QList<Plimzet> &plimzets) {
    bool changed = false;
    for (const Plimzet &plimzet : plimzets)
        changed = note(plimzet) || changed;
    if (changed)
        save();
}

bool DeliveryMark::note(const Plimzet &plimzet) {
    const std::optional<QDateTime> at = Timestamp::parse(plimzet.created_at);
    if (!at || m_ids.contains(plimzet.id))
        return false;
    if (!m_newest || *at > *m_newest)
        m_newest = at;
    m_entries.append({plimzet.id, *at});
    m_ids.insert(plimzet.id);
    const QDateTime oldest = m_newest->addSecs(-window);
    // Entries are in handling order, which is nearly time order: drop from the front those out of
    // the window, and any beyond the cap.
    while (!m_entries.isEmpty() && (m_entries.size() > maxEntries || m_entries.front().at < oldest)) {
        m_ids.remove(m_entries.front().id);
        m_entries.removeFirst();
    }
    return true;
}

void DeliveryMark::startAt(const std::optional<Plimzet> &newest) {
    m_entries.clear();
    m_ids.clear();
    // No row at all: nothing was ever sent to this account, so whatever comes later is new.
    m_newest = QDateTime::fromMSecsSinceEpoch(0, Qt::UTC);
    if (newest) {
        if (const std::optional<QDateTime> at = Timestamp::parse(newest->created_at)) {
            m_newest = at;
            m_entries.append({newest->id, *at});
            m_ids.insert(newest->id);
        }
    }
    save();
}

void DeliveryMark::save() const {
    QJsonArray ids;
    for (const Entry &entry : m_entries)
        ids.append(QJsonArray{entry.id, Timestamp::format(entry.at)});
    const QJsonObject stored{{QStringLiteral("newest"), Timestamp::format(*m_newest)},
                             {QStringLiteral("ids"), ids}};
    QSettings().setValue(m_key, QJsonDocument(stored).toJson(QJsonDocument::Compact));
}

} // namespace plimzet
