/*
 * Tests AuthClient against a FakeHttpPeer that records each request it receives and answers with
 * replies the test has queued, and a ScriptedStorage that holds the session under kStorageKey.
 * Each test stores a session or none, queues the replies it expects the client to need in the
 * order it expects the requests, then drives the client through its event stream, its awaited
 * tasks and its timers. Checks then look at the targets, headers and bodies that were sent, what
 * storage holds afterwards and which events came, in which order.
 */
#include "supabase/auth/AuthClient.h"

#include "FakeHttpPeer.h"
#include "TestAwait.h"
#include "supabase/auth/AuthError.h"
#include "supabase/auth/MemorySessionStorage.h"
#include "supabase/auth/Pkce.h"

#include <QCoroTimer>
#include <QDateTime>
#include <QEventLoop>
#include <QJsonDocument>
#include <QTimer>
#include <QUrlQuery>
#include <gtest/gtest.h>

using namespace supabase;

namespace {

// The PKCE verifier of a browser sign-in is kept beside the session under this key with
// "-code-verifier" appended, as the tests below read it.
const QString kStorageKey = QStringLiteral("sb-test-auth-token");

// The fixed id "u-1" is what currentUser() is checked against once a session from sessionJson is
// in place.
QJsonObject userJson(const QString &id) {
    return {
        {QStringLiteral("id"), id},
        {QStringLiteral("aud"), QStringLiteral("authenticated")},
        {QStringLiteral("email"), QStringLiteral("a@example.test")},
        {QStringLiteral("user_metadata"), QJsonObject{{QStringLiteral("full_name"), QStringLiteral("Ann")}}},
        {QStringLiteral("created_at"), QStringLiteral("2026-01-01T00:00:00Z")},
        {QStringLiteral("updated_at"), QStringLiteral("2026-01-01T00:00:00Z")}};
}

// expires_in is always 3600, so the tests steer whether and when the client refreshes through
// expiresAt alone, in seconds since the epoch: now + 30 is inside the refresh margin, now + 3000
// far outside it.
QJsonObject sessionJson(const QString &access, const QString &refresh, qint64 expiresAt) {
    return {{QStringLiteral("access_token"), access},
            {QStringLiteral("token_type"), QStringLiteral("bearer")},
            {QStringLiteral("expires_in"), 3600},
            {QStringLiteral("expires_at"), expiresAt},
            {QStringLiteral("refresh_token"), refresh},
            {QStringLiteral("user"), userJson(QStringLiteral("u-1"))}};
}

// Compact JSON serves both as a stored session and as a reply body.
QByteArray json(const QJsonObject &object) {
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// Runs the event loop for a while, for things that must not happen.
void spin(std::chrono::milliseconds duration) {
    // A loop of its own that quits on a single-shot timer lets timers, replies and coroutines run
    // for the whole duration, so a test can then check that nothing was sent or stored.
    QEventLoop loop;
    QTimer::singleShot(duration, &loop, &QEventLoop::quit);
    loop.exec();
}

// Memory storage whose loads can be made slow and whose removal of one key can fail, as a
// keychain can be.
class ScriptedStorage : public SessionStorage {
public:
    // Zero means a load goes straight to the memory storage without a sleep.
    std::chrono::milliseconds loadDelay{0};
    // Only a removal of exactly this key throws.
    QString failingRemoveKey;

    QCoro::Task<std::optional<QByteArray>> load(QString key) override {
        if (loadDelay.count() > 0) {
            co_await QCoro::sleepFor(loadDelay);
        }
        // The delay comes before the load, so the value is read as it is after the delay, not as
        // it was when the load began.
        co_return co_await m_values.load(key);
    }
    QCoro::Task<void> store(QString key, QByteArray value) override { return m_values.store(key, value); }
    // The function is a coroutine, so the throw below ends the task with the Error and whoever
    // awaits the removal sees it.
    QCoro::Task<void> remove(QString key) override {
        if (key == failingRemoveKey) {
            throw Error(QStringLiteral("keychain locked"));
        }
        co_await m_values.remove(key);
    }

private:
    MemorySessionStorage m_values;
};

// One peer and one storage per test; the storage is shared, so a client made later finds what an
// earlier one stored, as a restarted program would.
struct AuthClientTest : testing::Test {
    FakeHttpPeer peer;
    std::shared_ptr<ScriptedStorage> storage = std::make_shared<ScriptedStorage>();
    // Read in makeClientOn, so a change affects only clients made after it.
    std::chrono::milliseconds attemptLifetime{std::chrono::minutes(10)};

    // With autoRefresh the client starts up on its own and keeps a refresh timer; false leaves
    // refreshes to explicit calls.
    std::unique_ptr<AuthClient> makeClient(bool autoRefresh = true) {
        return makeClientOn(peer, autoRefresh);
    }

    std::unique_ptr<AuthClient> makeClientOn(FakeHttpPeer &server, bool autoRefresh) {
        AuthOptions options;
        options.storage = storage;
        options.autoRefreshToken = autoRefresh;
        options.storageKey = kStorageKey;
        options.redirectTo = QUrl(QStringLiteral("plimzet://auth-callback"));
        options.oauthAttemptLifetime = attemptLifetime;
        // The peer's address resolved with "/auth/v1" gives request targets such as
        // "/auth/v1/token?grant_type=refresh_token".
        return std::make_unique<AuthClient>(server.url().resolved(QUrl(QStringLiteral("/auth/v1"))),
                                            QStringLiteral("anon-key"), options);
    }

    // The stored session has access "old-access" and refresh "old-refresh"; the store is awaited,
    // so it is in storage before any client is made.
    void storeSession(qint64 expiresAt) {
        awaitTask(storage->store(kStorageKey, json(sessionJson(QStringLiteral("old-access"),
                                                               QStringLiteral("old-refresh"), expiresAt))));
    }

    // Waits at most 5 s; a stream that ends yields no event and becomes an exception that fails
    // the test.
    static AuthEvent nextEvent(const std::shared_ptr<EventStream<AuthEvent>> &events) {
        const auto event = awaitTask(events->next(), std::chrono::seconds(5));
        if (!event) {
            throw std::runtime_error("event stream closed");
        }
        return *event;
    }
};

} // namespace

TEST_F(AuthClientTest, InitialSessionComesAfterAnExpiringStoredSessionIsRefreshed) {
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    // 30 s to expiry is inside the margin, so the start-up refreshes before it announces anything;
    // the one queued reply answers that refresh.
    storeSession(now + 30);
    peer.enqueue({200,
                  {{"Content-Type", "application/json"}},
                  json(sessionJson("new-access", "new-refresh", now + 3600))});
    auto client = makeClient();
    auto events = client->events();

    // The first event already carries the refreshed token, not "old-access".
    const AuthEvent initial = nextEvent(events);
    EXPECT_EQ(initial.event, AuthChangeEvent::InitialSession);
    ASSERT_TRUE(initial.session);
    EXPECT_EQ(initial.session->accessToken, QStringLiteral("new-access"));
    EXPECT_EQ(client->currentUser()->id, QStringLiteral("u-1"));

    // Exactly one request: the refresh, sent with the stored refresh token.
    ASSERT_EQ(peer.received().size(), 1);
    EXPECT_EQ(peer.received()[0].target, "/auth/v1/token?grant_type=refresh_token");
    EXPECT_EQ(QJsonDocument::fromJson(peer.received()[0].body)
                  .object()
                  .value(QLatin1String("refresh_token"))
                  .toString(),
              QStringLiteral("old-refresh"));
    EXPECT_EQ(peer.received()[0].headers.value("X-Supabase-Api-Version"), QByteArray("2024-01-01"));
    // The rotated session is what a restart finds.
    const auto stored = awaitTask(storage->load(kStorageKey));
    ASSERT_TRUE(stored);
    EXPECT_TRUE(stored->contains("new-refresh"));
}

TEST_F(AuthClientTest, RefusedRefreshDropsTheStoredSessionBeforeInitialSession) {
    // Expired 10 s ago, so the start-up refreshes, and the refusal below names a dead refresh
    // token.
    storeSession(QDateTime::currentSecsSinceEpoch() - 10);
    peer.enqueue(
        {400,
         {{"Content-Type", "application/json"}, {"X-Supabase-Api-Version", "2024-01-01"}},
         R"({"code":"refresh_token_not_found","message":"Invalid Refresh Token: Refresh Token Not Found"})"});
    auto client = makeClient();
    auto events = client->events();
    const AuthEvent initial = nextEvent(events);
    EXPECT_EQ(initial.event, AuthChangeEvent::InitialSession);
    // The refused refresh leaves no session in the first event, in memory or in storage.
    EXPECT_FALSE(initial.session);
    EXPECT_FALSE(client->currentUser());
    EXPECT_FALSE(awaitTask(storage->load(kStorageKey)));
}

TEST_F(AuthClientTest, ValidStoredSessionIsTheInitialSessionWithoutARequest) {
    // 3000 s to expiry is far outside the margin: no refresh, so no reply is queued and none is
    // sent.
    storeSession(QDateTime::currentSecsSinceEpoch() + 3000);
    auto client = makeClient();
    auto first = client->events();
    EXPECT_EQ(nextEvent(first).session->accessToken, QStringLiteral("old-access"));
    // A later subscriber also starts with its own INITIAL_SESSION.
    auto second = client->events();
    EXPECT_EQ(nextEvent(second).event, AuthChangeEvent::InitialSession);
    // Both subscribers got their first event without any request.
    EXPECT_TRUE(peer.received().isEmpty());
}

TEST_F(AuthClientTest, ErrorShapesKeepTheServersMessageAndCode) {
    struct Case {
        const char *name;
        int status;
        HttpHeaders headers;
        QByteArray body;
        QString message, code;
    };
    // Three body shapes: the versioned one with code and message, the legacy one with a numeric
    // code, error_code and msg, and the OAuth one with error and error_description. Each must give
    // the same message, code and status.
    const Case cases[] = {
        {"versioned",
         400,
         {{"X-Supabase-Api-Version", "2024-01-01"}},
         R"({"code":"bad_code_verifier","message":"code challenge does not match previously saved code verifier"})",
         "code challenge does not match previously saved code verifier",
         "bad_code_verifier"},
        {"legacy",
         400,
         {},
         R"({"code":400,"error_code":"validation_failed","msg":"Bad request"})",
         "Bad request",
         "validation_failed"},
        {"oauth",
         400,
         {},
         R"({"error":"invalid nonce","error_description":"Nonces mismatch"})",
         "Nonces mismatch",
         "invalid nonce"},
    };
    auto client = makeClient();
    // One client for all cases; each iteration queues exactly the one reply its sign-in consumes.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        peer.enqueue({c.status, c.headers, c.body});
        try {
            awaitTask(client->signInWithIdToken(QStringLiteral("apple"), QStringLiteral("id-token"),
                                                QStringLiteral("raw")));
            ADD_FAILURE() << "no error";
        } catch (const AuthError &error) {
            EXPECT_EQ(error.message(), c.message);
            EXPECT_EQ(error.code(), c.code);
            EXPECT_EQ(error.status(), c.status);
        }
    }
    // The last request, that of the OAuth case, shows the arguments of signInWithIdToken as sent.
    const QJsonObject body = QJsonDocument::fromJson(peer.received().last().body).object();
    EXPECT_EQ(body.value(QLatin1String("provider")).toString(), QStringLiteral("apple"));
    EXPECT_EQ(body.value(QLatin1String("id_token")).toString(), QStringLiteral("id-token"));
    EXPECT_EQ(body.value(QLatin1String("nonce")).toString(), QStringLiteral("raw"));
}

TEST_F(AuthClientTest, BrowserSignInExchangesTheCodeWithTheStoredVerifier) {
    auto client = makeClient();
    auto events = client->events();
    // Without a stored session the first event still comes, with no session.
    EXPECT_EQ(nextEvent(events).event, AuthChangeEvent::InitialSession);

    const QUrl signInUrl = awaitTask(client->getOAuthSignInUrl(QStringLiteral("google")));
    const QUrlQuery query(signInUrl);
    EXPECT_EQ(signInUrl.path(), QStringLiteral("/auth/v1/authorize"));
    EXPECT_EQ(query.queryItemValue(QStringLiteral("provider")), QStringLiteral("google"));
    EXPECT_EQ(query.queryItemValue(QStringLiteral("redirect_to"), QUrl::FullyDecoded),
              QStringLiteral("plimzet://auth-callback"));
    EXPECT_EQ(query.queryItemValue(QStringLiteral("code_challenge_method")), QStringLiteral("s256"));
    // Building the sign-in URL stored a verifier; the URL's challenge must be Pkce::challenge of
    // exactly that stored value.
    const QString verifier =
        QString::fromUtf8(*awaitTask(storage->load(kStorageKey + QStringLiteral("-code-verifier"))));
    EXPECT_EQ(query.queryItemValue(QStringLiteral("code_challenge")), Pkce::challenge(verifier));

    const qint64 now = QDateTime::currentSecsSinceEpoch();
    peer.enqueue({200, {}, json(sessionJson("access", "refresh", now + 3600))});
    // The code comes from the redirect's query and is exchanged with the pkce grant and the stored
    // verifier.
    awaitTask(client->sessionFromUrl(QUrl(QStringLiteral("plimzet://auth-callback?code=abc-123"))));
    const QJsonObject body = QJsonDocument::fromJson(peer.received().last().body).object();
    EXPECT_EQ(peer.received().last().target, "/auth/v1/token?grant_type=pkce");
    EXPECT_EQ(body.value(QLatin1String("auth_code")).toString(), QStringLiteral("abc-123"));
    EXPECT_EQ(body.value(QLatin1String("code_verifier")).toString(), verifier);
    EXPECT_EQ(nextEvent(events).event, AuthChangeEvent::SignedIn);
    EXPECT_EQ(client->currentSession()->accessToken, QStringLiteral("access"));
    // The verifier is single-use.
    EXPECT_FALSE(awaitTask(storage->load(kStorageKey + QStringLiteral("-code-verifier"))));
}

// Two browser sign-ins under way at once (two tabs): each carries its own id back in the redirect
// address and completes with its own verifier, in either order; a refused code ends only its own
// attempt; an attempt that completed, expired, was dropped or was never begun sends nothing.
TEST_F(AuthClientTest, BrowserSignInAttemptsCompleteEachWithItsOwnVerifier) {
    auto client = makeClient();
    // Awaiting the start-up first keeps its work out of the attempts below.
    awaitTask(client->initialize());
    // Checks that an attempt's redirect is the configured callback carrying the attempt's id under
    // attemptParameter(), and returns the attempt's challenge for later comparison.
    const auto attemptOf = [](const AuthClient::OAuthAttempt &attempt) {
        const QUrl back(
            QUrlQuery(attempt.url).queryItemValue(QStringLiteral("redirect_to"), QUrl::FullyDecoded));
        EXPECT_EQ(back.toString(QUrl::RemoveQuery), QStringLiteral("plimzet://auth-callback"));
        EXPECT_EQ(QUrlQuery(back).queryItemValue(AuthClient::attemptParameter()), attempt.id);
        return QUrlQuery(attempt.url).queryItemValue(QStringLiteral("code_challenge"));
    };
    const AuthClient::OAuthAttempt first = awaitTask(client->beginOAuthAttempt(QStringLiteral("google")));
    const AuthClient::OAuthAttempt second = awaitTask(client->beginOAuthAttempt(QStringLiteral("apple")));
    EXPECT_NE(first.id, second.id);
    EXPECT_EQ(QUrlQuery(second.url).queryItemValue(QStringLiteral("provider")), QStringLiteral("apple"));
    const QString firstChallenge = attemptOf(first);
    const QString secondChallenge = attemptOf(second);
    EXPECT_NE(firstChallenge, secondChallenge);

    // The verifier in the body of the latest request, compared through Pkce::challenge with an
    // attempt's challenge.
    const auto sentVerifier = [this] {
        return QJsonDocument::fromJson(peer.received().last().body)
            .object()
            .value(QLatin1String("code_verifier"))
            .toString();
    };
    // The second tab's code is refused by the server: only the second attempt ends.
    peer.enqueue(
        {400, {{"X-Supabase-Api-Version", "2024-01-01"}}, R"({"code":"bad_code_verifier","message":"no"})"});
    // The exchange for the second attempt sends the second attempt's verifier, and its refusal
    // ends that attempt only.
    EXPECT_THROW(awaitTask(client->exchangeCodeForAttempt(second.id, QStringLiteral("c2"))), AuthError);
    EXPECT_EQ(Pkce::challenge(sentVerifier()), secondChallenge);
    EXPECT_FALSE(awaitTask(client->hasOAuthAttempt(second.id)));
    ASSERT_TRUE(awaitTask(client->hasOAuthAttempt(first.id)));

    // A restarted program finds the first attempt still under way and completes it.
    client.reset();
    // A new client on the same storage; the first attempt must come back from storage, not from
    // memory.
    client = makeClient();
    const qsizetype sent = peer.received().size();
    peer.enqueue(
        {200, {}, json(sessionJson("access", "refresh", QDateTime::currentSecsSinceEpoch() + 3600))});
    // The one queued 200 reply answers this exchange, and exactly one request goes out.
    awaitTask(client->exchangeCodeForAttempt(first.id, QStringLiteral("c1")));
    EXPECT_EQ(peer.received().size(), sent + 1);
    EXPECT_EQ(Pkce::challenge(sentVerifier()), firstChallenge);
    EXPECT_EQ(client->currentSession()->accessToken, QStringLiteral("access"));

    const AuthClient::OAuthAttempt dropped = awaitTask(client->beginOAuthAttempt(QStringLiteral("google")));
    // A dropped attempt is forgotten before any exchange.
    awaitTask(client->dropOAuthAttempt(dropped.id));
    const AuthClient::OAuthAttempt signedOutOf =
        awaitTask(client->beginOAuthAttempt(QStringLiteral("google")));
    // The 204 answers the global logout; signing out also ends the attempt begun just before it.
    peer.enqueue({204, {}, {}});
    awaitTask(client->signOut(SignOutScope::Global));
    // 150 ms of life for the attempt begun on shortLived; the 200 ms spin outlives it.
    attemptLifetime = std::chrono::milliseconds(150);
    auto shortLived = makeClient();
    const AuthClient::OAuthAttempt expired =
        awaitTask(shortLived->beginOAuthAttempt(QStringLiteral("google")));
    spin(std::chrono::milliseconds(200));
    const qsizetype before = peer.received().size();
    // Five ids that must each fail in the client with pkce_code_verifier_not_found: completed,
    // dropped, ended by the sign-out, expired, and never begun.
    for (const QString &id :
         {first.id, dropped.id, signedOutOf.id, expired.id, QStringLiteral("never-begun")}) {
        SCOPED_TRACE(id.toStdString());
        try {
            awaitTask(shortLived->exchangeCodeForAttempt(id, QStringLiteral("c")));
            ADD_FAILURE() << "exchanged";
        } catch (const AuthError &error) {
            EXPECT_EQ(error.code(), QStringLiteral("pkce_code_verifier_not_found"));
        }
    }
    // None of the five sent a request.
    EXPECT_EQ(peer.received().size(), before);
}

TEST_F(AuthClientTest, RedirectErrorParametersRaiseTheServersText) {
    // The code is error_code alone; the OAuth "error" is kept beside it.
    struct Case {
        const char *url;
        QString message, code, oauthError;
    };
    // The error may come in the query or in the fragment. A missing description gives the default
    // message, a missing error_code gives "unspecified_code", and a missing error gives
    // "unspecified_error" for oauthError.
    const Case cases[] = {
        {"plimzet://"
         "auth-callback?error=access_denied&error_code=signup_disabled&error_description=Signups+not+allowed",
         "Signups not allowed", "signup_disabled", "access_denied"},
        {"plimzet://auth-callback#error=server_error&error_description=Unable%20to%20exchange",
         "Unable to exchange", "unspecified_code", "server_error"},
        {"plimzet://auth-callback?error=access_denied", "Error in URL with unspecified error_description",
         "unspecified_code", "access_denied"},
        {"plimzet://auth-callback?error_code=bad_oauth_state",
         "Error in URL with unspecified error_description", "bad_oauth_state", "unspecified_error"},
    };
    auto client = makeClient();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.url);
        try {
            awaitTask(client->sessionFromUrl(QUrl(QString::fromLatin1(c.url))));
            ADD_FAILURE() << "no error";
        } catch (const AuthError &error) {
            EXPECT_EQ(error.message(), c.message);
            EXPECT_EQ(error.code(), c.code);
            EXPECT_EQ(error.oauthError(), c.oauthError);
        }
    }
    // Errors in the redirect are raised without any request.
    EXPECT_TRUE(peer.received().isEmpty());
}

TEST_F(AuthClientTest, SignOutRemovesTheLocalSessionEvenWhenTheServerCannotBeReached) {
    storeSession(QDateTime::currentSecsSinceEpoch() + 3000);
    auto client = makeClient();
    auto events = client->events();
    EXPECT_TRUE(nextEvent(events).session);

    // A 403 session_not_found from the logout still signs out locally, with the SignedOut event.
    peer.enqueue({403,
                  {{"X-Supabase-Api-Version", "2024-01-01"}},
                  R"({"code":"session_not_found","message":"gone"})"});
    awaitTask(client->signOut(SignOutScope::Global));
    EXPECT_EQ(nextEvent(events).event, AuthChangeEvent::SignedOut);
    EXPECT_FALSE(client->currentUser());
    EXPECT_EQ(peer.received().last().target, "/auth/v1/logout?scope=global");
    // The logout is sent with the session's access token as bearer.
    EXPECT_EQ(peer.received().last().headers.value("Authorization"), QByteArray("Bearer old-access"));

    // A second client on a freshly stored session, whose sign-out is expected to fail.
    storeSession(QDateTime::currentSecsSinceEpoch() + 3000);
    auto offline = makeClient();
    auto offlineEvents = offline->events();
    EXPECT_TRUE(nextEvent(offlineEvents).session);
    for (int attempt = 0; attempt < 4; ++attempt) {
        peer.enqueue({{}, {}, {}, true});
    }
    // Local scope: the call throws, yet the user and the stored session are gone.
    EXPECT_ANY_THROW(awaitTask(offline->signOut(SignOutScope::Local)));
    EXPECT_FALSE(offline->currentUser());
    EXPECT_FALSE(awaitTask(storage->load(kStorageKey)));
}

TEST_F(AuthClientTest, TimerRefreshesBeforeExpiryAndSignsOutWhenRefused) {
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    // Just outside the 90 s margin: no refresh at start, the timer fires about a second later,
    // and again a few seconds after that for the refreshed session.
    storeSession(now + AuthClient::kExpiryMarginSeconds + 1);
    // The timer's refresh gets a session that expires at margin + 4, so it is due again about 3 s
    // later; the refusal below answers that second refresh.
    peer.enqueue(
        {200,
         {},
         json(sessionJson("timer-access", "timer-refresh", now + AuthClient::kExpiryMarginSeconds + 4))});
    peer.enqueue(
        {400,
         {{"X-Supabase-Api-Version", "2024-01-01"}},
         R"({"code":"refresh_token_already_used","message":"Invalid Refresh Token: Already Used"})"});
    auto client = makeClient();
    auto events = client->events();
    EXPECT_EQ(nextEvent(events).session->accessToken, QStringLiteral("old-access"));

    // 5 s is enough for the first timer, about a second after start.
    const AuthEvent refreshed = awaitTask(events->next(), std::chrono::seconds(5)).value();
    EXPECT_EQ(refreshed.event, AuthChangeEvent::TokenRefreshed);
    EXPECT_EQ(refreshed.session->accessToken, QStringLiteral("timer-access"));

    const AuthEvent signedOut = awaitTask(events->next(), std::chrono::seconds(5)).value();
    EXPECT_EQ(signedOut.event, AuthChangeEvent::SignedOut);
    // The refused refresh leaves no session in memory or storage.
    EXPECT_FALSE(client->currentSession());
    EXPECT_FALSE(awaitTask(storage->load(kStorageKey)));
}

TEST_F(AuthClientTest, ConcurrentCallersShareOneRefresh) {
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    storeSession(now + 3000);
    auto client = makeClient();
    // The start-up is done and the timer stopped, so only the two calls below can refresh.
    awaitTask(client->initialize());
    client->stopAutoRefresh();

    // Both ask before the server has answered the first.
    peer.enqueue({200, {}, json(sessionJson("shared-access", "shared-refresh", now + 3600))});
    // Neither task is awaited before both exist, so the second asks while the first is still
    // waiting for the server; one queued reply must serve both.
    auto first = client->refreshSession();
    auto second = client->refreshSession();
    EXPECT_EQ(awaitTask(std::move(first)).accessToken, QStringLiteral("shared-access"));
    EXPECT_EQ(awaitTask(std::move(second)).accessToken, QStringLiteral("shared-access"));
    // One refresh request for both callers.
    EXPECT_EQ(peer.received().size(), 1);
}

// Only a refusal meaning the refresh token is dead ends the session; rate limits and server
// failures leave it in place, in memory and in storage.
TEST_F(AuthClientTest, OnlyADeadRefreshTokenSignsOut) {
    const HttpHeaders versioned{{"Content-Type", "application/json"},
                                {"X-Supabase-Api-Version", "2024-01-01"}};
    struct Case {
        const char *name;
        int status;
        QByteArray body;
        bool signsOut;
    };
    // Status alone does not decide: 500, 503 and 429 keep the session, while dead-token codes sign
    // out whether they come as 400 or 403, and so does the OAuth invalid_grant shape.
    const Case cases[] = {
        {"server failure", 500, R"({"code":"unexpected_failure","message":"boom"})", false},
        {"unavailable without a body", 503, "", false},
        {"rate limit", 429, R"({"code":"over_request_rate_limit","message":"Request rate limit reached"})",
         false},
        {"refresh token not found", 400,
         R"({"code":"refresh_token_not_found","message":"Invalid Refresh Token: Refresh Token Not Found"})",
         true},
        {"session expired", 400,
         R"({"code":"session_expired","message":"Invalid Refresh Token: Session Expired"})", true},
        {"session not found", 403, R"({"code":"session_not_found","message":"gone"})", true},
        {"invalid grant", 400, R"({"error":"invalid_grant","error_description":"Invalid Refresh Token"})",
         true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        storeSession(QDateTime::currentSecsSinceEpoch() + 3000);
        // No timer; only the explicit refresh below goes out.
        auto client = makeClient(false);
        auto events = client->events();
        EXPECT_TRUE(nextEvent(events).session);

        // Every case sends the versioned header, even for the OAuth-shaped body.
        peer.enqueue({c.status, versioned, c.body});
        EXPECT_THROW(awaitTask(client->refreshSession()), AuthError);
        // The session stays in memory and storage exactly when the refusal is not a dead token.
        EXPECT_EQ(client->currentSession().has_value(), !c.signsOut);
        EXPECT_EQ(awaitTask(storage->load(kStorageKey)).has_value(), !c.signsOut);
        if (c.signsOut) {
            EXPECT_EQ(nextEvent(events).event, AuthChangeEvent::SignedOut);
        }
    }
}

// After a temporary refresh failure the session's token still serves while it lives; an expired
// one makes the caller fail instead of going on without the user.
TEST_F(AuthClientTest, SessionAfterATemporaryRefreshFailureServesOnlyALiveToken) {
    const HttpHeaders versioned{{"X-Supabase-Api-Version", "2024-01-01"}};
    const QByteArray unavailable = R"({"code":"unexpected_failure","message":"try later"})";
    struct Case {
        const char *name;
        qint64 expiresIn;
        bool serves;
    };
    // 40 s is inside the margin, so the start-up refresh is tried and fails, yet the token still
    // lives and is served. -10 s is expired, so session() tries again and its 503 reaches the
    // caller.
    const Case cases[] = {{"inside the margin, still valid", 40, true}, {"expired", -10, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        storeSession(QDateTime::currentSecsSinceEpoch() + c.expiresIn);
        // The refresh at start fails, and so does the one on use of an expired token.
        peer.enqueue({503, versioned, unavailable});
        if (!c.serves) {
            peer.enqueue({503, versioned, unavailable});
        }
        auto client = makeClient(false);
        if (c.serves) {
            const std::optional<Session> session = awaitTask(client->session());
            ASSERT_TRUE(session);
            EXPECT_EQ(session->accessToken, QStringLiteral("old-access"));
        } else {
            try {
                awaitTask(client->session());
                ADD_FAILURE() << "no error";
            } catch (const AuthError &error) {
                EXPECT_EQ(error.status(), 503);
            }
        }
        // In both cases the failed refreshes leave the session in memory.
        EXPECT_TRUE(client->currentSession());
    }
}

TEST_F(AuthClientTest, TimerRetriesARefreshThatFailedTemporarily) {
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    // Outside the margin by a second: no refresh at start. The timer then gets the 503, retries,
    // and gets the 200.
    storeSession(now + AuthClient::kExpiryMarginSeconds + 1);
    peer.enqueue(
        {503, {{"X-Supabase-Api-Version", "2024-01-01"}}, R"({"code":"unexpected_failure","message":"x"})"});
    peer.enqueue({200, {}, json(sessionJson("retried-access", "retried-refresh", now + 3600))});
    auto client = makeClient();
    auto events = client->events();
    EXPECT_EQ(nextEvent(events).session->accessToken, QStringLiteral("old-access"));

    const AuthEvent refreshed = nextEvent(events);
    EXPECT_EQ(refreshed.event, AuthChangeEvent::TokenRefreshed);
    EXPECT_EQ(refreshed.session->accessToken, QStringLiteral("retried-access"));
    // One failed refresh and one retried refresh.
    EXPECT_EQ(peer.received().size(), 2);
}

TEST_F(AuthClientTest, TokensShorterThanTheMarginAreNotRefreshedBackToBack) {
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    // No refresh at start; the timer's first refresh brings a token of 60 s, already inside the
    // margin.
    storeSession(now + AuthClient::kExpiryMarginSeconds + 1);
    // The server's tokens live a minute: already inside the margin when they arrive.
    peer.enqueue({200, {}, json(sessionJson("short-access", "short-refresh", now + 60))});
    // Queued but never asked for: a second refresh would have taken it.
    peer.enqueue({200, {}, json(sessionJson("again-access", "again-refresh", now + 60))});
    auto client = makeClient();
    auto events = client->events();
    EXPECT_EQ(nextEvent(events).event, AuthChangeEvent::InitialSession);
    EXPECT_EQ(nextEvent(events).event, AuthChangeEvent::TokenRefreshed);
    // 1.5 s is longer than the delay the first timer refresh came after, so an immediate second
    // refresh would show here.
    spin(std::chrono::milliseconds(1500));
    EXPECT_EQ(peer.received().size(), 1);
    EXPECT_EQ(client->currentSession()->accessToken, QStringLiteral("short-access"));
}

// A sign-in while the stored session is still loading is not overwritten by it.
TEST_F(AuthClientTest, SignInDuringStartUpWinsOverTheStoredSession) {
    storeSession(QDateTime::currentSecsSinceEpoch() + 3000);
    // 300 ms of loading leaves time for the password sign-in to finish first.
    storage->loadDelay = std::chrono::milliseconds(300);
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    peer.enqueue({200, {}, json(sessionJson("password-access", "password-refresh", now + 3600))});
    auto client = makeClient();
    auto events = client->events();
    // The sign-in completes while the stored session is still loading.
    awaitTask(client->signInWithPassword(QStringLiteral("a@example.test"), QStringLiteral("secret")));

    // The start-up still announces the stored session first, and the sign-in's event follows it
    // and wins.
    EXPECT_EQ(nextEvent(events).session->accessToken, QStringLiteral("old-access"));
    const AuthEvent signedIn = nextEvent(events);
    EXPECT_EQ(signedIn.event, AuthChangeEvent::SignedIn);
    EXPECT_EQ(signedIn.session->accessToken, QStringLiteral("password-access"));
    EXPECT_EQ(client->currentSession()->accessToken, QStringLiteral("password-access"));
    EXPECT_TRUE(awaitTask(storage->load(kStorageKey))->contains("password-refresh"));
}

// A refresh answered after the user signed out does not sign them back in.
TEST_F(AuthClientTest, RefreshAnsweredAfterSignOutIsDropped) {
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    storeSession(now + 3000);
    auto client = makeClient(false);
    auto events = client->events();
    EXPECT_TRUE(nextEvent(events).session);

    // The 200 answers the refresh; the 204 is there for the sign-out.
    peer.enqueue({200, {}, json(sessionJson("late-access", "late-refresh", now + 3600))});
    peer.enqueue({204, {}, {}});
    // Started but not awaited, so its answer arrives after the local sign-out.
    auto refresh = client->refreshSession();
    awaitTask(client->signOut(SignOutScope::Local));
    // The late answer fails instead of restoring the session.
    EXPECT_THROW(awaitTask(std::move(refresh)), AuthError);

    EXPECT_FALSE(client->currentSession());
    EXPECT_FALSE(awaitTask(storage->load(kStorageKey)));
    EXPECT_EQ(nextEvent(events).event, AuthChangeEvent::SignedOut);
}

// Once the signed-out event is out the app may begin a new sign-in while the server is still being
// told about the old session: that sign-in's verifier survives the end of the sign-out.
TEST_F(AuthClientTest, ASignInBegunWhileTheServerIsToldOfTheSignOutKeepsItsVerifier) {
    storeSession(QDateTime::currentSecsSinceEpoch() + 3000);
    auto client = makeClient();
    awaitTask(client->initialize());
    peer.enqueue({204, {}, {}});
    // Not awaited: the server has not answered yet, but the local session is already gone.
    auto signingOut = client->signOut(SignOutScope::Global);
    EXPECT_FALSE(client->currentSession()) << "the local session is gone before the server answers";
    // The new sign-in stores its verifier while the sign-out is still waiting for the server.
    awaitTask(
        client->getOAuthSignInUrl(QStringLiteral("google"), QUrl(QStringLiteral("plimzet://auth-callback"))));
    awaitTask(std::move(signingOut));
    // Finishing the sign-out did not remove that verifier.
    EXPECT_TRUE(awaitTask(storage->load(kStorageKey + QStringLiteral("-code-verifier"))).has_value());
}

TEST_F(AuthClientTest, SignOutReachesTheServerWhenTheVerifierCannotBeRemoved) {
    storeSession(QDateTime::currentSecsSinceEpoch() + 3000);
    // Removing the verifier throws, as a locked keychain would.
    storage->failingRemoveKey = kStorageKey + QStringLiteral("-code-verifier");
    auto client = makeClient();
    awaitTask(client->initialize());
    peer.enqueue({204, {}, {}});
    // The throwing removal does not keep the logout from going out or the local session from
    // ending.
    awaitTask(client->signOut(SignOutScope::Global));
    EXPECT_FALSE(client->currentSession());
    ASSERT_FALSE(peer.received().isEmpty());
    EXPECT_EQ(peer.received().last().target, "/auth/v1/logout?scope=global");
}

// Signing out ends the session on the server with a token the server takes: an expired one is
// refreshed first, one the server refuses is refreshed once and sent again. A session the server
// no longer has counts as ended; any other failure is reported after the local sign-out.
TEST_F(AuthClientTest, SignOutRevokesWithATokenTheServerTakes) {
    const HttpHeaders versioned{{"Content-Type", "application/json"},
                                {"X-Supabase-Api-Version", "2024-01-01"}};
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    const FakeHttpPeer::Reply unavailable{503, versioned,
                                          R"({"code":"unexpected_failure","message":"later"})"};
    const FakeHttpPeer::Reply fresh{200, {}, json(sessionJson("fresh-access", "fresh-refresh", now + 3600))};
    const FakeHttpPeer::Reply revoked{204, {}, {}};
    const FakeHttpPeer::Reply badJwt{403, versioned,
                                     R"({"code":"bad_jwt","message":"invalid JWT: token is expired"})"};
    const FakeHttpPeer::Reply deadRefresh{
        400, versioned, R"({"code":"refresh_token_not_found","message":"Invalid Refresh Token"})"};
    const FakeHttpPeer::Reply gone{403, versioned, R"({"code":"session_not_found","message":"gone"})"};
    const std::string refresh = "/auth/v1/token?grant_type=refresh_token";
    const std::string logoutGlobal = "/auth/v1/logout?scope=global";
    const std::string logoutOthers = "/auth/v1/logout?scope=others";

    struct Case {
        const char *name;
        SignOutScope scope;
        qint64 expiresIn;
        // Replies after the start-up, in the order the sign-out asks for them.
        QList<FakeHttpPeer::Reply> replies; // after the start-up
        std::vector<std::string> targets;   // what the sign-out sends, in order
        std::string lastBearer;
        bool fails;
    };
    const Case cases[] = {
        {"expired token refreshed first",
         SignOutScope::Global,
         -10,
         {fresh, revoked},
         {refresh, logoutGlobal},
         "Bearer fresh-access",
         false},
        {"expired token whose refresh token is dead: nothing left to end",
         SignOutScope::Global,
         -10,
         {deadRefresh},
         {refresh},
         {},
         false},
        {"expired token that cannot be refreshed now",
         SignOutScope::Global,
         -10,
         {unavailable},
         {refresh},
         {},
         true},
        {"refused token refreshed once and sent again",
         SignOutScope::Global,
         3000,
         {badJwt, fresh, revoked},
         {logoutGlobal, refresh, logoutGlobal},
         "Bearer fresh-access",
         false},
        {"refused again after the refresh",
         SignOutScope::Global,
         3000,
         {badJwt, fresh, badJwt},
         {logoutGlobal, refresh, logoutGlobal},
         "Bearer fresh-access",
         true},
        {"session already gone on the server",
         SignOutScope::Global,
         3000,
         {gone},
         {logoutGlobal},
         "Bearer old-access",
         false},
        {"others: the expired session is refreshed and kept",
         SignOutScope::Others,
         -10,
         {fresh, revoked},
         {refresh, logoutOthers},
         "Bearer fresh-access",
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        storeSession(now + c.expiresIn);
        // An expired stored session is refreshed at start-up: that refresh fails, so the session
        // in memory keeps its expired token, as after a night asleep without a connection.
        FakeHttpPeer server;
        // Expired (-10) cases are inside the margin, so the start-up refresh is tried and answered
        // 503; with 3000 s to go, nothing is sent at start-up.
        if (c.expiresIn < AuthClient::kExpiryMarginSeconds) {
            server.enqueue(unavailable);
        }
        auto client = makeClientOn(server, false);
        auto events = client->events();
        ASSERT_TRUE(nextEvent(events).session);
        // Requests from the start-up are counted out, so targets holds only what the sign-out
        // sent.
        const qsizetype before = server.received().size();
        for (const FakeHttpPeer::Reply &reply : c.replies) {
            server.enqueue(reply);
        }

        if (c.fails) {
            // Error is caught whatever kind of failure the sign-out reports.
            EXPECT_THROW(awaitTask(client->signOut(c.scope)), Error);
        } else {
            EXPECT_NO_THROW(awaitTask(client->signOut(c.scope)));
        }

        std::vector<std::string> targets;
        for (qsizetype i = before; i < server.received().size(); ++i) {
            targets.push_back(server.received()[i].target.toStdString());
        }
        EXPECT_EQ(targets, c.targets);
        // An empty lastBearer marks the cases where no logout went out, so there is no bearer to
        // check.
        if (!c.lastBearer.empty()) {
            EXPECT_EQ(
                server.received().last().headers.value("Authorization").value_or(QByteArray()).toStdString(),
                c.lastBearer);
        }
        // Others ends the other sessions only: the refreshed session stays in memory and in
        // storage, with no SignedOut.
        if (c.scope == SignOutScope::Others) {
            ASSERT_TRUE(client->currentSession());
            EXPECT_EQ(client->currentSession()->accessToken, QStringLiteral("fresh-access"));
            EXPECT_TRUE(awaitTask(storage->load(kStorageKey))->contains("fresh-refresh"));
        } else {
            EXPECT_FALSE(client->currentSession());
            EXPECT_FALSE(awaitTask(storage->load(kStorageKey)));
            EXPECT_EQ(nextEvent(events).event, AuthChangeEvent::SignedOut);
        }
    }
}

// The client may go away while the start-up it began on its own is still loading: the start-up
// then ends without touching the network.
TEST_F(AuthClientTest, ClientDestroyedDuringStartUpStopsQuietly) {
    // 30 s to expiry would make the start-up refresh, and the 100 ms load delays it until after
    // the client is gone.
    storeSession(QDateTime::currentSecsSinceEpoch() + 30);
    storage->loadDelay = std::chrono::milliseconds(100);
    auto client = makeClient();
    auto events = client->events();
    client.reset();
    spin(std::chrono::milliseconds(400));
    // No refresh went out and the stored session is still the old one.
    EXPECT_TRUE(peer.received().isEmpty());
    EXPECT_TRUE(awaitTask(storage->load(kStorageKey))->contains("old-refresh"));
}
