#pragma once

#include "Catalog.h"
#include "pg/PgPool.h"

#include <QCoroTask>
#include <QElapsedTimer>
#include <memory>

// The catalog the REST service compiles against: loaded on first use, and reloaded when a request
// names something it does not know (a table or column added since) or when the database reports
// an object missing (one dropped since). Reloads are spaced at least a second apart, so a stream of
// requests for a name that does not exist costs one reload, not one per request.
class CatalogCache {
public:
    explicit CatalogCache(PgPool &pool);

    QCoro::Task<std::shared_ptr<const Catalog>> current();
    // The catalog as loaded so far, null before the first load.
    const std::shared_ptr<const Catalog> &loaded() const { return catalog; }
    // A fresh catalog, or the current one when it was loaded less than a second ago.
    QCoro::Task<std::shared_ptr<const Catalog>> refreshed();

private:
    QCoro::Task<std::shared_ptr<const Catalog>> load();

    PgPool &pool;
    std::shared_ptr<const Catalog> catalog;
    QElapsedTimer loadedAt;
};
