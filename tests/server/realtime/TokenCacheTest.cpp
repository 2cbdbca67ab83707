#include "realtime/TokenCache.h"

#include "jwt/Jwt.h"

#include <QDateTime>
#include <gtest/gtest.h>

using namespace plimzet::server;
using namespace Qt::Literals::StringLiterals;

namespace {

const QByteArray secret = "token-cache-test-secret-0123456789";

QByteArray tokenFor(const QString &sub) {
    return Jwt::signHs256({{u"sub"_s, sub}, {u"role"_s, u"authenticated"_s}, {u"exp"_s, qint64(4102444800)}},
                          secret);
}

// Holders of one token share one copy, which leaves the cache with its last holder; a holder that
// outlives the cache lets its token go safely.
TEST(TokenCacheTest, IdenticalTokensAreSharedWhileHeld) {
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    auto cache = std::make_unique<TokenCache>(secret);
    auto first = cache->verify(tokenFor(u"a"_s), now);
    auto second = cache->verify(tokenFor(u"a"_s), now);
    auto other = cache->verify(tokenFor(u"b"_s), now);
    EXPECT_EQ(first.get(), second.get());
    EXPECT_NE(first.get(), other.get());
    EXPECT_EQ(first->role, u"authenticated"_s);
    EXPECT_EQ(cache->entries(), 2);

    first.reset();
    EXPECT_EQ(cache->entries(), 2);
    second.reset();
    EXPECT_EQ(cache->entries(), 1);
    EXPECT_NE(cache->verify(tokenFor(u"a"_s), now), nullptr);

    EXPECT_THROW(cache->verify("not a token", now), RealtimeToken::Error);
    cache.reset();
    other.reset();
}

} // namespace
