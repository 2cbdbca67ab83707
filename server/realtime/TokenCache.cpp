#include "TokenCache.h"

#include <algorithm>

namespace plimzet::server {

std::shared_ptr<const RealtimeToken> TokenCache::verify(const QByteArray &token, qint64 nowSecs) {
    auto verified = std::make_shared<const RealtimeToken>(RealtimeToken::verify(token, m_secret, nowSecs));
    std::weak_ptr<const RealtimeToken> &held = m_held[verified->token];
    if (auto shared = held.lock())
        return shared;
    held = verified;
    if (m_held.size() >= m_sweepAt) {
        sweep();
        // Sweeping again only once the live entries have doubled keeps the cost per call constant.
        m_sweepAt = std::max<qsizetype>(64, 2 * m_held.size());
    }
    return verified;
}

void TokenCache::sweep() {
    m_held.removeIf([](const auto &entry) { return entry.value().expired(); });
}

} // namespace plimzet::server
