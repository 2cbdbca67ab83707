#pragma once

namespace plimzet::server {

class ExpirySchedule;
class PgPool;
class RealtimeCatalog;
class SubscriptionIndex;
class TokenCache;

// What a realtime connection needs from the service that accepted it: the cache its tokens are
// verified (with the service's secret) and shared through, the catalog its joins are checked
// against, the index its subscriptions are entered in, the schedule its channels' token expiries
// are entered in, and the database connections its joins check their token's session on. All of
// them outlive every connection (the service deletes its connections before them).
struct RealtimeContext {
    TokenCache &tokens;
    RealtimeCatalog &catalog;
    SubscriptionIndex &index;
    ExpirySchedule &expiry;
    PgPool &checks;
};

} // namespace plimzet::server
