#pragma once

#include <QTimer>
#include <functional>
#include <map>
#include <utility>

namespace plimzet::server {

// Deadlines of many holders on one timer: every joined channel enters the time its token
// expires instead of running a timer of its own. A callback runs from the event loop once its
// time (Unix milliseconds) has passed, never from add(), with how long ago that was; its entry is
// gone by then, so the callback may add and remove entries, its own holder included. Entries due
// at the same time run in the order they were added.
class ExpirySchedule {
public:
    using Key = std::pair<qint64, quint64>; // due time, then the order of adding
    using Callback = std::function<void(qint64 overdueMs)>;

    ExpirySchedule();
    Key add(qint64 dueMs, Callback callback);
    void remove(const Key &key); // nothing when it has run or was removed already
    std::size_t size() const { return m_entries.size(); }

private:
    void arm();
    void run();

    std::map<Key, Callback> m_entries;
    quint64 m_added = 0;
    QTimer m_timer;
};

} // namespace plimzet::server
