#pragma once

#include <QByteArray>

namespace plimzet::server {

class RealtimeCatalog;
class SubscriptionIndex;

// What a realtime connection needs from the service that accepted it: the secret its tokens are
// checked with, the catalog its joins are checked against, and the index its subscriptions are
// entered in. The catalog and the index outlive every connection (the service deletes its
// connections before them).
struct RealtimeContext {
    QByteArray jwtSecret;
    RealtimeCatalog &catalog;
    SubscriptionIndex &index;
};

} // namespace plimzet::server
