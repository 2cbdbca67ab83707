#include "supabase/auth/AuthClient.h"

#include "AwaitTask.h"
#include "FakeHttpPeer.h"
#include "supabase/auth/AuthError.h"
#include "supabase/auth/MemorySessionStorage.h"
#include "supabase/auth/Pkce.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QUrlQuery>
#include <gtest/gtest.h>

using namespace supabase;

namespace {

const QString kStorageKey = QStringLiteral("sb-test-auth-token");

QJsonObject userJson(const QString &id) {
    return {
        {QStringLiteral("id"), id},
        {QStringLiteral("aud"), QStringLiteral("authenticated")},
        {QStringLiteral("email"), QStringLiteral("a@example.test")},
        {QStringLiteral("user_metadata"), QJsonObject{{QStringLiteral("full_name"), QStringLiteral("Ann")}}},
        {QStringLiteral("created_at"), QStringLiteral("2026-01-01T00:00:00Z")},
        {QStringLiteral("updated_at"), QStringLiteral("2026-01-01T00:00:00Z")}};
}

QJsonObject sessionJson(const QString &access, const QString &refresh, qint64 expiresAt) {
    return {{QStringLiteral("access_token"), access},
            {QStringLiteral("token_type"), QStringLiteral("bearer")},
            {QStringLiteral("expires_in"), 3600},
            {QStringLiteral("expires_at"), expiresAt},
            {QStringLiteral("refresh_token"), refresh},
            {QStringLiteral("user"), userJson(QStringLiteral("u-1"))}};
}

QByteArray json(const QJsonObject &object) {
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

struct AuthClientTest : testing::Test {
    FakeHttpPeer peer;
    std::shared_ptr<MemorySessionStorage> storage = std::make_shared<MemorySessionStorage>();

    std::unique_ptr<AuthClient> makeClient() {
        AuthOptions options;
        options.storage = storage;
        options.storageKey = kStorageKey;
        options.redirectTo = QUrl(QStringLiteral("plimzet://auth-callback"));
        return std::make_unique<AuthClient>(peer.url().resolved(QUrl(QStringLiteral("/auth/v1"))),
                                            QStringLiteral("anon-key"), options);
    }

    void storeSession(qint64 expiresAt) {
        awaitTask(storage->store(kStorageKey, json(sessionJson(QStringLiteral("old-access"),
                                                               QStringLiteral("old-refresh"), expiresAt))));
    }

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
    storeSession(now + 30);
    peer.enqueue({200,
                  {{"Content-Type", "application/json"}},
                  json(sessionJson("new-access", "new-refresh", now + 3600))});
    auto client = makeClient();
    auto events = client->events();

    const AuthEvent initial = nextEvent(events);
    EXPECT_EQ(initial.event, AuthChangeEvent::InitialSession);
    ASSERT_TRUE(initial.session);
    EXPECT_EQ(initial.session->accessToken, QStringLiteral("new-access"));
    EXPECT_EQ(client->currentUser()->id, QStringLiteral("u-1"));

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
    storeSession(QDateTime::currentSecsSinceEpoch() - 10);
    peer.enqueue(
        {400,
         {{"Content-Type", "application/json"}, {"X-Supabase-Api-Version", "2024-01-01"}},
         R"({"code":"refresh_token_not_found","message":"Invalid Refresh Token: Refresh Token Not Found"})"});
    auto client = makeClient();
    auto events = client->events();
    const AuthEvent initial = nextEvent(events);
    EXPECT_EQ(initial.event, AuthChangeEvent::InitialSession);
    EXPECT_FALSE(initial.session);
    EXPECT_FALSE(client->currentUser());
    EXPECT_FALSE(awaitTask(storage->load(kStorageKey)));
}

TEST_F(AuthClientTest, ValidStoredSessionIsTheInitialSessionWithoutARequest) {
    storeSession(QDateTime::currentSecsSinceEpoch() + 3000);
    auto client = makeClient();
    auto first = client->events();
    EXPECT_EQ(nextEvent(first).session->accessToken, QStringLiteral("old-access"));
    // A later subscriber also starts with its own INITIAL_SESSION.
    auto second = client->events();
    EXPECT_EQ(nextEvent(second).event, AuthChangeEvent::InitialSession);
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
    const QJsonObject body = QJsonDocument::fromJson(peer.received().last().body).object();
    EXPECT_EQ(body.value(QLatin1String("provider")).toString(), QStringLiteral("apple"));
    EXPECT_EQ(body.value(QLatin1String("id_token")).toString(), QStringLiteral("id-token"));
    EXPECT_EQ(body.value(QLatin1String("nonce")).toString(), QStringLiteral("raw"));
}

TEST_F(AuthClientTest, BrowserSignInExchangesTheCodeWithTheStoredVerifier) {
    auto client = makeClient();
    auto events = client->events();
    EXPECT_EQ(nextEvent(events).event, AuthChangeEvent::InitialSession);

    const QUrl signInUrl = awaitTask(client->getOAuthSignInUrl(QStringLiteral("google")));
    const QUrlQuery query(signInUrl);
    EXPECT_EQ(signInUrl.path(), QStringLiteral("/auth/v1/authorize"));
    EXPECT_EQ(query.queryItemValue(QStringLiteral("provider")), QStringLiteral("google"));
    EXPECT_EQ(query.queryItemValue(QStringLiteral("redirect_to"), QUrl::FullyDecoded),
              QStringLiteral("plimzet://auth-callback"));
    EXPECT_EQ(query.queryItemValue(QStringLiteral("code_challenge_method")), QStringLiteral("s256"));
    const QString verifier =
        QString::fromUtf8(*awaitTask(storage->load(kStorageKey + QStringLiteral("-code-verifier"))));
    EXPECT_EQ(query.queryItemValue(QStringLiteral("code_challenge")), Pkce::challenge(verifier));

    const qint64 now = QDateTime::currentSecsSinceEpoch();
    peer.enqueue({200, {}, json(sessionJson("access", "refresh", now + 3600))});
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

TEST_F(AuthClientTest, RedirectErrorParametersRaiseTheServersText) {
    struct Case {
        const char *url;
        QString message, code;
    };
    const Case cases[] = {
        {"plimzet://"
         "auth-callback?error=access_denied&error_code=signup_disabled&error_description=Signups+not+allowed",
         "Signups not allowed", "signup_disabled"},
        {"plimzet://auth-callback#error=server_error&error_description=Unable%20to%20exchange",
         "Unable to exchange", "server_error"},
        {"plimzet://auth-callback?error=access_denied", "Error in URL with unspecified error_description",
         "access_denied"},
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
        }
    }
    EXPECT_TRUE(peer.received().isEmpty());
}

TEST_F(AuthClientTest, SignOutRemovesTheLocalSessionEvenWhenTheServerCannotBeReached) {
    storeSession(QDateTime::currentSecsSinceEpoch() + 3000);
    auto client = makeClient();
    auto events = client->events();
    EXPECT_TRUE(nextEvent(events).session);

    peer.enqueue({403,
                  {{"X-Supabase-Api-Version", "2024-01-01"}},
                  R"({"code":"session_not_found","message":"gone"})"});
    awaitTask(client->signOut(SignOutScope::Global));
    EXPECT_EQ(nextEvent(events).event, AuthChangeEvent::SignedOut);
    EXPECT_FALSE(client->currentUser());
    EXPECT_EQ(peer.received().last().target, "/auth/v1/logout?scope=global");
    EXPECT_EQ(peer.received().last().headers.value("Authorization"), QByteArray("Bearer old-access"));

    storeSession(QDateTime::currentSecsSinceEpoch() + 3000);
    auto offline = makeClient();
    auto offlineEvents = offline->events();
    EXPECT_TRUE(nextEvent(offlineEvents).session);
    for (int attempt = 0; attempt < 4; ++attempt) {
        peer.enqueue({{}, {}, {}, true});
    }
    EXPECT_ANY_THROW(awaitTask(offline->signOut(SignOutScope::Local)));
    EXPECT_FALSE(offline->currentUser());
    EXPECT_FALSE(awaitTask(storage->load(kStorageKey)));
}

TEST_F(AuthClientTest, TimerRefreshesBeforeExpiryAndSignsOutWhenRefused) {
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    // Just outside the 90 s margin: no refresh at start, the timer fires about a second later.
    storeSession(now + AuthClient::kExpiryMarginSeconds + 1);
    peer.enqueue(
        {200,
         {},
         json(sessionJson("timer-access", "timer-refresh", now + AuthClient::kExpiryMarginSeconds + 2))});
    peer.enqueue(
        {400,
         {{"X-Supabase-Api-Version", "2024-01-01"}},
         R"({"code":"refresh_token_already_used","message":"Invalid Refresh Token: Already Used"})"});
    auto client = makeClient();
    auto events = client->events();
    EXPECT_EQ(nextEvent(events).session->accessToken, QStringLiteral("old-access"));

    const AuthEvent refreshed = awaitTask(events->next(), std::chrono::seconds(5)).value();
    EXPECT_EQ(refreshed.event, AuthChangeEvent::TokenRefreshed);
    EXPECT_EQ(refreshed.session->accessToken, QStringLiteral("timer-access"));

    const AuthEvent signedOut = awaitTask(events->next(), std::chrono::seconds(5)).value();
    EXPECT_EQ(signedOut.event, AuthChangeEvent::SignedOut);
    EXPECT_FALSE(client->currentSession());
    EXPECT_FALSE(awaitTask(storage->load(kStorageKey)));
}

TEST_F(AuthClientTest, ConcurrentCallersShareOneRefresh) {
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    storeSession(now + 3000);
    auto client = makeClient();
    awaitTask(client->initialize());
    client->stopAutoRefresh();

    // Both ask before the server has answered the first.
    peer.enqueue({200, {}, json(sessionJson("shared-access", "shared-refresh", now + 3600))});
    auto first = client->refreshSession();
    auto second = client->refreshSession();
    EXPECT_EQ(awaitTask(std::move(first)).accessToken, QStringLiteral("shared-access"));
    EXPECT_EQ(awaitTask(std::move(second)).accessToken, QStringLiteral("shared-access"));
    EXPECT_EQ(peer.received().size(), 1);
}
