/*
 * Implements the bounded memory of seen ids: a set answers lookups, and a deque keeps arrival
 * order so the oldest can be evicted.
 */
#include "realtime/RecentIds.h"

namespace plimzet {

bool RecentIds::insert(const QString &id) {
    if (m_ids.contains(id))
        return false;
    m_ids.insert(id);
    m_order.push_back(id);
    // With capacity 2, inserting a, b and then c forgets a.
    while (m_order.size() > std::size_t(m_capacity)) {
        m_ids.remove(m_order.front());
        m_order.pop_front();
    }
    return true;
}

void RecentIds::clear() {
    m_ids.clear();
    m_order.clear();
}

} // namespace plimzet
