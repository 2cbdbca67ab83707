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
class TokenCache {
public:
    explicit TokenCache(QByteArray secret) : m_secret(std::move(secret)) {}

    std::shared_ptr<const RealtimeToken> verify(const QByteArray &token, qint64 nowSecs);
    qsizetype entries() const { return m_held.size(); } // including ones whose holders are gone

private:
    void sweep(); // drops the entries nobody holds any more

    QByteArray m_secret;
    QHash<QByteArray, std::weak_ptr<const RealtimeToken>> m_held;
    qsizetype m_sweepAt = 64;
};

} // namespace plimzet::server
