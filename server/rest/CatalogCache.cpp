/*
 * Keeps one shared catalog and decides when a miss is worth a reload. current() loads only when
 * nothing is cached. refreshed() reloads unless the catalog is under a second old and the miss is
 * already recorded or the per-second burst limit is used up. load() swaps the catalog and restarts
 * its age timer.
 */
#include "CatalogCache.h"

namespace plimzet::server {

using namespace Qt::Literals::StringLiterals;

CatalogCache::CatalogCache(PgPool &pool) : m_pool(pool) {}

// QCoro's promise moves from a non-const lvalue given to co_return, so the member is returned as a copy.
QCoro::Task<std::shared_ptr<const Catalog>> CatalogCache::current() {
    if (m_catalog)
        co_return std::shared_ptr<const Catalog>(m_catalog);
    co_return co_await load();
}

QCoro::Task<std::shared_ptr<const Catalog>> CatalogCache::refreshed(QString miss) {
    constexpr int maxLoadsPerSecond = 20;
    if (!m_burstStart.isValid() || m_burstStart.elapsed() >= 1000) {
        m_burstStart.start();
        m_burstLoads = 0;
    }
    const bool recent = m_catalog && m_loadedAt.isValid() && m_loadedAt.elapsed() < 1000;
    const bool newMiss = !m_missesSinceLoad.contains(miss) && m_burstLoads < maxLoadsPerSecond;
    // The burst cap holds back reloads only while the catalog is recent. A repeated miss 0.2s
    // after a load returns the cached catalog; 1s after, it reloads.
    if (recent && !newMiss) {
        m_missesSinceLoad.insert(miss);
        co_return std::shared_ptr<const Catalog>(m_catalog);
    }
    ++m_burstLoads;
    std::shared_ptr<const Catalog> fresh = co_await load();
    m_missesSinceLoad = {miss};
    co_return fresh;
}

QCoro::Task<std::shared_ptr<const Catalog>> CatalogCache::load() {
    PgStatement statement{Catalog::loadSql()};
    const PgResult result = co_await m_pool.exec(statement);
    m_catalog = std::make_shared<const Catalog>(Catalog::fromJson(result.value(0, 0)));
    m_loadedAt.start();
    co_return std::shared_ptr<const Catalog>(m_catalog);
}

} // namespace plimzet::server
