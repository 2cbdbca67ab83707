#pragma once

#include "records/Plimzet.h"

#include <QDateTime>
#include <QList>
#include <QSet>
#include <QString>
#include <optional>

namespace plimzet {

// What one account has handled of the plimzets sent to it, kept in QSettings under
// "plimzet.delivered/<user id>" so that it outlives the process: the newest created_at handled
// and the ids handled within `window` before it. A catch-up reads from that newest time less the
// window, since a row that commits later may carry an earlier created_at than one already seen,
// and skips the ids remembered. Absent for an account this machine has never listened for: the
// first catch-up then only marks the newest row as seen, so an old account signing in on a new
// machine does not replay its past. An unreadable stored value counts as absent.
class DeliveryMark {
public:
    static constexpr int window = 60;

    explicit DeliveryMark(QString userId);

    const QString &userId() const { return m_userId; }
    bool known() const { return m_newest.has_value(); }
    // Where a catch-up reads from (ISO 8601, UTC); absent when not known().
    std::optional<QString> fetchFrom() const;
    bool handled(const QString &id) const { return m_ids.contains(id); }
    // Notes the plimzet as handled and stores the mark.
    void record(const Plimzet &plimzet);
    // The same for a caught-up batch, stored once.
    void record(const QList<Plimzet> &plimzets);
    // Marks everything up to `newest` as seen (when absent, no plimzet was ever sent to the
    // account and everything later counts) and stores the mark.
    void startAt(const std::optional<Plimzet> &newest);

private:
    struct Entry {
        QString id;
        QDateTime at;
    };

    // Notes one plimzet; false when it was noted before or has no readable time.
    bool note(const Plimzet &plimzet);
    void save() const;

    QString m_userId;
    QString m_key;
    std::optional<QDateTime> m_newest;
    QList<Entry> m_entries;
    QSet<QString> m_ids;
};

} // namespace plimzet
