#pragma once

#include "Catalog.h"
#include "SqlCompiler.h"

#include <QByteArray>
#include <QHash>
#include <memory>
#include <optional>

namespace plimzet::server {

// Compiled reads by request (method, table, raw query string, count preference), so a repeated
// read skips parsing and compiling. Entries belong to the catalog they were compiled against and
// are dropped when it is replaced; the cache is emptied when it grows past its bound.
class CompiledReadCache {
public:
    static constexpr qsizetype maxEntries = 4096;

    std::optional<CompiledQuery> find(const QByteArray &key,
                                      const std::shared_ptr<const Catalog> &catalog) const;
    void insert(const QByteArray &key, const std::shared_ptr<const Catalog> &catalog,
                const CompiledQuery &compiled);

private:
    std::shared_ptr<const Catalog> m_compiledAgainst;
    QHash<QByteArray, CompiledQuery> m_entries;
};

} // namespace plimzet::server
