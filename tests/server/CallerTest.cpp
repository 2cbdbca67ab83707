/*
 * Checks how a request's key and bearer token resolve to a caller, both directly through
 * resolveCaller and through CallerCache. Each parameterised case builds a request from an apikey
 * header, an apikey query parameter and an Authorization header. It then expects either a Caller
 * with a role and an optional user, or a CallerError of a given kind with a message. The cache is
 * asked twice, so both its first answer and its remembered one must match the direct one. A
 * separate test shows that a cached token is still refused once its expiry has passed.
 */
#include "Caller.h"

#include "CallerCache.h"
#include "jwt/Jwt.h"

#include <QJsonDocument>
#include <gtest/gtest.h>

using namespace plimzet::server;

namespace {

// This secret signs the test tokens and is also given to the resolver and the cache, so a token
// signed with any other secret must fail its signature check.
const QByteArray kSecret = "a-test-secret-that-is-long-enough-for-hs256";
// A fixed clock, passed in explicitly, so expiry depends only on the exp claims below.
constexpr qint64 kNow = 1'700'000'000;

QByteArray token(const QJsonObject &claims, const QByteArray &secret = kSecret) {
    return Jwt::signHs256(claims, secret);
}

const QByteArray kAnon = token({{"iss", "supabase-demo"}, {"role", "anon"}, {"exp", kNow + 1000}});
// This user token expires 60 s after kNow, which the cache test uses as its boundary.
const QByteArray kUser =
    token({{"sub", "8d0f3c1e-0000-4000-8000-000000000001"}, {"role", "authenticated"}, {"exp", kNow + 60}});

// One request shape and its expected outcome; role and hasUser matter only when error is empty.
struct Case {
    const char *name;
    QByteArray apikeyHeader;
    QByteArray apikeyQuery;
    QByteArray authorization;
    std::optional<CallerError::Kind> error; // nullopt: resolves
    QString role;
    bool hasUser = false;
};

class CallerTest : public ::testing::TestWithParam<Case> {};

// When an error is expected, a resolved caller fails at once and prints its role, and the error
// must carry a non-empty message. When a caller is expected, claimsJson must parse back to the
// same claims object.
void expectResolved(const Case &c, const std::variant<Caller, CallerError> &result) {
    if (c.error) {
        ASSERT_TRUE(std::holds_alternative<CallerError>(result))
            << "resolved as " << qPrintable(std::get<Caller>(result).role);
        EXPECT_EQ(std::get<CallerError>(result).kind, *c.error)
            << qPrintable(std::get<CallerError>(result).message);
        EXPECT_FALSE(std::get<CallerError>(result).message.isEmpty());
        return;
    }
    ASSERT_TRUE(std::holds_alternative<Caller>(result)) << qPrintable(std::get<CallerError>(result).message);
    const Caller &caller = std::get<Caller>(result);
    EXPECT_EQ(caller.role, c.role);
    EXPECT_EQ(caller.userId().has_value(), c.hasUser);
    EXPECT_FALSE(caller.token.isEmpty());
    EXPECT_EQ(QJsonDocument::fromJson(caller.claimsJson).object(), caller.claims);
}

TEST_P(CallerTest, Resolves) {
    const Case &c = GetParam();
    HttpRequest request;
    request.method = "GET";
    request.path = QStringLiteral("/rest/v1/profiles");
    if (!c.apikeyHeader.isEmpty())
        request.headers.append({"apikey", c.apikeyHeader});
    // The key comes after another parameter, so it must be found inside the query string and not
    // only at its start.
    if (!c.apikeyQuery.isEmpty())
        request.rawQuery = "select=id&apikey=" + c.apikeyQuery;
    if (!c.authorization.isEmpty())
        request.headers.append({"authorization", c.authorization});

    // The cache answers as resolveCaller does, the first time and from memory the second.
    CallerCache cache(kSecret);
    // All three results are computed before any is checked, so the second cache lookup happens
    // after the first one has stored its answer.
    const char *const sources[] = {"resolveCaller", "cache, first", "cache, again"};
    const std::variant<Caller, CallerError> results[] = {
        resolveCaller(request, kSecret, kNow), cache.resolve(request, kNow), cache.resolve(request, kNow)};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(sources[i]);
        expectResolved(c, results[i]);
    }
}

// A token the cache holds still expires: a request after its "exp" is refused as expired.
TEST(CallerCacheTest, ACachedTokenExpires) {
    // At kNow + 59 the token is still valid. At kNow + 60, its exp, it is already refused, so the
    // expiry instant itself counts as expired.
    HttpRequest request;
    request.headers.append({"authorization", "Bearer " + kUser});
    CallerCache cache(kSecret);
    ASSERT_TRUE(std::holds_alternative<Caller>(cache.resolve(request, kNow)));
    ASSERT_TRUE(std::holds_alternative<Caller>(cache.resolve(request, kNow + 59)));
    for (const qint64 later : {kNow + 60, kNow + 61}) {
        const auto result = cache.resolve(request, later);
        ASSERT_TRUE(std::holds_alternative<CallerError>(result)) << later;
        EXPECT_EQ(std::get<CallerError>(result).kind, CallerError::Kind::Expired);
    }
}

using Kind = CallerError::Kind;
// A bearer JWT with a role takes precedence over the apikey, and a lower-case scheme is accepted.
// A bearer in the new key format and a Basic header count as no token, so the anon apikey decides.
// A bearer that is neither of those nor a valid JWT is Malformed. A new-format apikey alone gives
// NoKey, and the postgres role is refused with NoRole, the same kind as a token without a role.
INSTANTIATE_TEST_SUITE_P(
    Requests, CallerTest,
    ::testing::Values(
        Case{"Nothing", {}, {}, {}, Kind::NoKey, {}},
        Case{"AnonKeyHeader", kAnon, {}, {}, std::nullopt, "anon"},
        Case{"AnonKeyQuery", {}, kAnon, {}, std::nullopt, "anon"},
        Case{"UserBearerWins", kAnon, {}, "Bearer " + kUser, std::nullopt, "authenticated", true},
        Case{"BearerCaseInsensitive", kAnon, {}, "bearer " + kUser, std::nullopt, "authenticated", true},
        Case{"UserBearerWithoutKey", {}, {}, "Bearer " + kUser, std::nullopt, "authenticated", true},
        Case{"NewFormatBearerIsAbsent",
             kAnon,
             {},
             "Bearer sb_publishable_ACJWlzQHlZjBrEguHvfOxg",
             std::nullopt,
             "anon"},
        Case{"NonBearerIsAbsent", kAnon, {}, "Basic dXNlcjpwYXNz", std::nullopt, "anon"},
        Case{"NewFormatKeyAlone", "sb_publishable_ACJWlzQHlZjBrEguHvfOxg", {}, {}, Kind::NoKey, {}},
        Case{"ExpiredBearer",
             kAnon,
             {},
             "Bearer " + token({{"role", "authenticated"}, {"exp", kNow - 1}}),
             Kind::Expired,
             {}},
        Case{"ForeignSecret",
             kAnon,
             {},
             "Bearer " + token({{"role", "service_role"}}, "someone-elses-secret-of-enough-length"),
             Kind::BadSignature,
             {}},
        Case{"NotAJwt", kAnon, {}, "Bearer garbage", Kind::Malformed, {}},
        Case{"NoRoleClaim", kAnon, {}, "Bearer " + token({{"sub", "x"}}), Kind::NoRole, {}},
        Case{
            "DatabaseSuperuserRole", kAnon, {}, "Bearer " + token({{"role", "postgres"}}), Kind::NoRole, {}}),
    [](const auto &caseInfo) { return std::string(caseInfo.param.name); });

} // namespace
