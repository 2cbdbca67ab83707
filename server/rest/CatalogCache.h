#pragma once

#include "Catalog.h"
#include "pg/PgPool.h"

#include <QCoroTask>
#include <QElapsedTimer>
#include <QSet>
#include <memory>

namespace plimzet::server {

// The catalog the REST service compiles against: loaded on first use, and reloaded when a request
// names something it does not know (a table or column added since) or when the database reports
// an object missing (one dropped since). A miss not seen since the last load reloads at once (up to
// twenty times a second); a miss repeated on a fresh catalog waits a second, so a stream of
// requests for a name that does not exist costs one reload per second, not one per request.
class CatalogCache {
public:
    explicit CatalogCache(PgPool &pool);

    QCoro::Task<std::shared_ptr<const Catalog>> current();
    // The catalog as loaded so far, null before the first load.
    const std::shared_ptr<const Catalog> &loaded() const { return m_catalog; }
    // A fresh catalog after `miss` (what was not found), or the current one when the limits above
    // say the reload would be wasted.
    QCoro::Task<std::shared_ptr<const Catalog>> refreshed(QString miss);

private:
    QCoro::Task<std::shared_ptr<const Catalog>> load();

    PgPool &m_pool;
    std::shared_ptr<const Catalog> m_catalog;
    QElapsedTimer m_loadedAt;
    QSet<QString> m_missesSinceLoad;
    QElapsedTimer m_burstStart;
    int m_burstLoads = 0;
};

} // namespace plimzet::server
