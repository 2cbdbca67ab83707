#include "CatalogCache.h"

CatalogCache::CatalogCache(PgPool &pool) : pool(pool) {}

// QCoro's promise moves from a non-const lvalue given to co_return, so the member is returned as a copy.
QCoro::Task<std::shared_ptr<const Catalog>> CatalogCache::current() {
    if (catalog)
        co_return std::shared_ptr<const Catalog>(catalog);
    co_return co_await load();
}

QCoro::Task<std::shared_ptr<const Catalog>> CatalogCache::refreshed(QString miss) {
    constexpr int maxLoadsPerSecond = 20;
    if (!burstStart.isValid() || burstStart.elapsed() >= 1000) {
        burstStart.start();
        burstLoads = 0;
    }
    const bool recent = catalog && loadedAt.isValid() && loadedAt.elapsed() < 1000;
    const bool newMiss = !missesSinceLoad.contains(miss) && burstLoads < maxLoadsPerSecond;
    if (recent && !newMiss) {
        missesSinceLoad.insert(miss);
        co_return std::shared_ptr<const Catalog>(catalog);
    }
    ++burstLoads;
    std::shared_ptr<const Catalog> fresh = co_await load();
    missesSinceLoad = {miss};
    co_return fresh;
}

QCoro::Task<std::shared_ptr<const Catalog>> CatalogCache::load() {
    PgStatement statement{Catalog::loadSql()};
    const PgResult result = co_await pool.exec(statement);
    catalog = std::make_shared<const Catalog>(Catalog::fromJson(result.value(0, 0)));
    loadedAt.start();
    co_return std::shared_ptr<const Catalog>(catalog);
}
