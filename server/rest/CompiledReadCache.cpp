/*
 * Holds compiled reads for one catalog at a time, matched by pointer identity. find() misses when
 * the caller's catalog is null or differs from m_compiledAgainst.
 */
#include "CompiledReadCache.h"

namespace plimzet::server {

using namespace Qt::Literals::StringLiterals;

std::optional<CompiledQuery> CompiledReadCache::find(const QByteArray &key,
                                                     const std::shared_ptr<const Catalog> &catalog) const {
    if (!catalog || catalog != m_compiledAgainst)
        return std::nullopt;
    const auto found = m_entries.constFind(key);
    if (found == m_entries.cend())
        return std::nullopt;
    return *found;
}

void CompiledReadCache::insert(const QByteArray &key, const std::shared_ptr<const Catalog> &catalog,
                               const CompiledQuery &compiled) {
    // This clears the whole table rather than evicting: a new catalog, or an insert at 4096
    // entries, leaves only the new entry.
    if (catalog != m_compiledAgainst || m_entries.size() >= maxEntries) {
        m_entries.clear();
        m_compiledAgainst = catalog;
    }
    m_entries.insert(key, compiled);
}

} // namespace plimzet::server
