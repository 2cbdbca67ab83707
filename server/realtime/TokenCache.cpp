/*
 * Verifies each token in full, then returns the live shared copy held under the same bytes if
 * there is one. Otherwise it makes a new copy whose deleter erases its entry, as long as the map
 * still exists.
 */
#include "TokenCache.h"

namespace plimzet::server {

TokenCache::TokenCache(QByteArray secret) : m_secret(std::move(secret)), m_held(std::make_shared<Held>()) {}

std::shared_ptr<const RealtimeToken> TokenCache::verify(const QByteArray &token, qint64 nowSecs) {
    RealtimeToken verified = RealtimeToken::verify(token, m_secret, nowSecs);
    if (auto shared = m_held->value(verified.token).lock())
        return shared;
    // Copied before verified is moved into the new token.
    const QByteArray key = verified.token;
    std::shared_ptr<const RealtimeToken> shared(
        new RealtimeToken(std::move(verified)),
        [held = std::weak_ptr<Held>(m_held)](const RealtimeToken *gone) {
            if (const auto cache = held.lock())
                cache->remove(gone->token);
            delete gone;
        });
    m_held->insert(key, shared);
    return shared;
}

} // namespace plimzet::server
