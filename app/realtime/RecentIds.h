#pragma once

#include <QSet>
#include <QString>
#include <deque>

namespace plimzet {

// Remembers the last `capacity` ids seen, to tell a redelivered event from a new one. insert()
// answers false for an id already remembered. Oldest ids are forgotten first.
class RecentIds {
public:
    explicit RecentIds(int capacity = 512) : m_capacity(capacity) {}

    bool insert(const QString &id);
    bool contains(const QString &id) const { return m_ids.contains(id); }
    void clear();

private:
    int m_capacity;
    QSet<QString> m_ids;
    std::deque<QString> m_order;
};

} // namespace plimzet
