#include "CompiledReadCache.h"

std::optional<CompiledQuery> CompiledReadCache::find(const QByteArray &key,
                                                     const std::shared_ptr<const Catalog> &catalog) const {
    if (!catalog || catalog != compiledAgainst)
        return std::nullopt;
    const auto found = entries.constFind(key);
    if (found == entries.cend())
        return std::nullopt;
    return *found;
}

void CompiledReadCache::insert(const QByteArray &key, const std::shared_ptr<const Catalog> &catalog,
                               const CompiledQuery &compiled) {
    if (catalog != compiledAgainst || entries.size() >= maxEntries) {
        entries.clear();
        compiledAgainst = catalog;
    }
    entries.insert(key, compiled);
}
