#pragma once

#include "RealtimeToken.h"

#include <QByteArray>
#include <QHash>
#include <memory>

namespace plimzet::server {

// Verifies realtime tokens and shares the result between everyone holding the same token: the
// API key of thousands of connections, or one access token on many channels, is kept once.
// Every call still verifies (signature, role, expiry at nowSecs) and throws RealtimeToken::Error
// as RealtimeToken::verify does; only an identical token that is still held elsewhere is shared.
// A token leaves the cache when its last holder lets it go, whether or not the cache still exists.
// Whether the token's session still exists is checked at each join (LiveSession), not here.
class TokenCache {
public:
    explicit TokenCache(QByteArray secret);

    std::shared_ptr<const RealtimeToken> verify(const QByteArray &token, qint64 nowSecs);
    qsizetype entries() const { return m_held->size(); }

private:
    using Held = QHash<QByteArray, std::weak_ptr<const RealtimeToken>>;

    QByteArray m_secret;
    // Shared with the tokens' deleters, which may run after the cache is gone (a coroutine
    // frame released late) and then find nothing to remove from.
    std::shared_ptr<Held> m_held;
};

} // namespace plimzet::server
