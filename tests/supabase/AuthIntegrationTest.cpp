/*
 * Integration tests run the auth client against a local test backend from start to finish. A
 * helper walks the OAuth sign-in the way a browser would, and the app address it ends on yields
 * the session. Every client a fixture makes stores its session as JSON in one temporary directory,
 * so a test can sign in, drop the client, edit the stored JSON and start another client that loads
 * it. Access tokens are re-signed with chosen lifetimes to make them expire on the client's clock,
 * the server's clock or both. Results are checked through auth events, REST and realtime calls,
 * and direct database queries.
 */
#include "TestAwait.h"
#include "TestBackend.h"
#include "TestDb.h"
#include "TestHttp.h"
#include "TestUsers.h"
#include "supabase/Client.h"
#include "supabase/auth/AuthError.h"
#include "supabase/auth/FileSessionStorage.h"

#include <QDateTime>
#include <QEventLoop>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrlQuery>
#include <gtest/gtest.h>

using namespace supabase;

namespace {

QByteArray pathAndQuery(const QUrl &url) {
    QByteArray target = url.path(QUrl::FullyEncoded).toUtf8();
    if (url.hasQuery()) {
        target += '?' + url.query(QUrl::FullyEncoded).toUtf8();
    }
    return target;
}

// Accepts only 3xx statuses and throws on anything else, so a sign-in step that answers with a
// page instead of a redirect fails at that step. The Location header is resolved against the
// request URL, so a relative "/cb?code=1" keeps the host of from.
QUrl redirectTarget(const TestHttpResponse &response, const QUrl &from) {
    if (response.status < 300 || response.status > 399) {
        throw std::runtime_error("expected a redirect, got " + std::to_string(response.status));
    }
    return from.resolved(QUrl::fromEncoded(response.header("location")));
}

// What the browser does with the sign-in address: the local identity provider's page, its form,
// and the redirects back to the app's address.
QUrl browseSignIn(const QUrl &start, const QString &email) {
    // Three hops: the GET of the start address redirects to the provider page, the form POST to
    // that page redirects to the callback, and the GET of the callback redirects to the app
    // address, which is returned without being fetched.
    const QUrl page = redirectTarget(testHttp("GET", pathAndQuery(start)), start);
    QUrlQuery form;
    form.addQueryItem(QStringLiteral("email"), email);
    form.addQueryItem(QStringLiteral("name"), QStringLiteral("Lib Tester"));
    form.addQueryItem(QStringLiteral("continue"), QStringLiteral("1"));
    const TestHeaders headers{{"content-type", "application/x-www-form-urlencoded"}};
    const QUrl callback = redirectTarget(
        testHttp("POST", pathAndQuery(page), headers, form.toString(QUrl::FullyEncoded).toUtf8()), page);
    return redirectTarget(testHttp("GET", pathAndQuery(callback)), callback);
}

// The access token with other lifetimes, signed as the server signs its own.
QString resignedToken(const QString &token, qint64 issuedAt, qint64 expiresAt) {
    // Decodes the payload, the second dot-separated segment, as unpadded base64url JSON; only iat
    // and exp are replaced and all other claims are kept before signTestToken signs it again.
    QJsonObject claims =
        QJsonDocument::fromJson(
            QByteArray::fromBase64(token.section(QLatin1Char('.'), 1, 1).toLatin1(),
                                   QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals))
            .object();
    claims.insert(QStringLiteral("iat"), issuedAt);
    claims.insert(QStringLiteral("exp"), expiresAt);
    return QString::fromLatin1(signTestToken(claims));
}

// Runs a nested event loop for the whole duration so timers and network replies keep being
// processed; a blocking sleep would stall them.
void spin(std::chrono::milliseconds duration) {
    QEventLoop loop;
    QTimer::singleShot(duration, &loop, &QEventLoop::quit);
    loop.exec();
}

// Waits at most ten seconds. An empty result means the stream has ended, and it is turned into an
// exception so the test fails instead of dereferencing nothing.
AuthEvent nextEvent(const std::shared_ptr<EventStream<AuthEvent>> &events) {
    const auto event = awaitTask(events->next(), std::chrono::seconds(10));
    if (!event) {
        throw std::runtime_error("event stream closed");
    }
    return *event;
}

// Each fixture gets a new temporary directory, so it starts with empty session storage, and a
// unique email, so its user never collides with one left by another test or run.
struct AuthIntegrationTest : testing::Test {
    QTemporaryDir sessions;
    QString email = uniqueEmail(QStringLiteral("supabase-auth"));

    // Passing false turns off automatic refresh, so an expired token stays expired until the
    // client itself must act on it.
    std::unique_ptr<Client> makeClient(bool autoRefresh = true) const {
        ClientOptions options;
        options.auth.autoRefreshToken = autoRefresh;
        options.auth.storage = std::make_shared<FileSessionStorage>(sessions.path());
        options.auth.redirectTo = QUrl(QStringLiteral("plimzet://auth-callback"));
        return std::make_unique<Client>(QUrl(TestBackend::url()), QString::fromUtf8(TestBackend::anonKey()),
                                        options);
    }

    Session signIn(Client &client) const {
        // getOAuthSignInUrl yields the start address, and sessionFromUrl reads the session from
        // the final app address that browseSignIn returns.
        const QUrl start = awaitTask(client.auth().getOAuthSignInUrl(QStringLiteral("google")));
        return awaitTask(client.auth().sessionFromUrl(browseSignIn(start, email)));
    }

    // The session a client left in storage, to be changed and written back with storeSession.
    QJsonObject storedSession() const {
        FileSessionStorage storage(sessions.path());
        // Dereferences the load result, so a client must already have stored a session under
        // sessionKey.
        return QJsonDocument::fromJson(*awaitTask(storage.load(sessionKey))).object();
    }
    void storeSession(const QJsonObject &stored) const {
        FileSessionStorage storage(sessions.path());
        awaitTask(storage.store(sessionKey, QJsonDocument(stored).toJson()));
    }

    // The tests rely on this being the key the client writes under; the last test checks that the
    // client empties this entry on sign-out.
    const QString sessionKey = QStringLiteral("sb-127-auth-token");
};

} // namespace

TEST_F(AuthIntegrationTest, BrowserSignInSurvivesARestartOfTheClient) {
    {
        auto client = makeClient();
        auto events = client->auth().events();
        // A fresh client with empty storage first emits an event that carries no session.
        EXPECT_FALSE(nextEvent(events).session);
        const Session session = signIn(*client);
        EXPECT_EQ(session.user.email, email);
        EXPECT_EQ(nextEvent(events).event, AuthChangeEvent::SignedIn);
        EXPECT_EQ(client->auth().currentUser()->id, session.user.id);
    }
    // The second client reads the file the first one left, and its first event is InitialSession
    // with the stored user.
    auto restarted = makeClient();
    auto events = restarted->auth().events();
    const AuthEvent initial = nextEvent(events);
    EXPECT_EQ(initial.event, AuthChangeEvent::InitialSession);
    ASSERT_TRUE(initial.session);
    EXPECT_EQ(initial.session->user.email, email);
}

TEST_F(AuthIntegrationTest, ExpiredAccessTokenIsRefreshedBeforeARestRequest) {
    Session session;
    {
        auto client = makeClient();
        session = signIn(*client);
    }
    // Make the stored session look expired, as after a night asleep.
    QJsonObject stored = storedSession();
    // Only expires_at is moved a minute into the past; the refresh token stays valid, so the
    // client must refresh before it sends the query.
    stored.insert(QStringLiteral("expires_at"), QDateTime::currentSecsSinceEpoch() - 60);
    storeSession(stored);

    auto client = makeClient();
    const PostgrestResponse response = awaitTask(client->from(QStringLiteral("profiles"))
                                                     .select()
                                                     .eq(QStringLiteral("id"), session.user.id)
                                                     .execute());
    EXPECT_EQ(response.status, 200);
    const auto current = client->auth().currentSession();
    ASSERT_TRUE(current);
    // A different refresh token and an expiry more than ten minutes away show that a refresh
    // happened, not a reuse of the stored token.
    EXPECT_NE(current->refreshToken, session.refreshToken);
    EXPECT_GT(current->expiresAt, QDateTime::currentSecsSinceEpoch() + 600);
}

TEST_F(AuthIntegrationTest, GlobalSignOutEndsTheSessionOnTheServer) {
    auto client = makeClient();
    const Session session = signIn(*client);
    awaitTask(client->auth().signOut(SignOutScope::Global));
    EXPECT_FALSE(client->auth().currentUser());

    // The revoked session's tokens no longer work: a new client taking them over is refused.
    auto other = makeClient();
    // setSession with the revoked tokens must throw AuthError; if it returns, ADD_FAILURE records
    // that they were accepted.
    try {
        awaitTask(other->auth().setSession(session.accessToken, session.refreshToken));
        ADD_FAILURE() << "no error";
    } catch (const AuthError &error) {
        EXPECT_FALSE(error.code().isEmpty());
        EXPECT_FALSE(error.message().isEmpty());
    }
}

// A global sign-out whose access token has expired still ends every session of the user on the
// server: the client refreshes the token first (expired by its own clock) or after the server
// refused it (expired by the server's clock only).
TEST_F(AuthIntegrationTest, GlobalSignOutWithAnExpiredAccessTokenEndsTheSessionOnTheServer) {
    enum class Expiry { OnBothClocks, OnTheServersClockOnly };
    const struct {
        const char *name;
        Expiry expiry;
    } cases[] = {{"expired on both clocks", Expiry::OnBothClocks},
                 {"expired on the server's clock only", Expiry::OnTheServersClockOnly}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case signs in a new user, so sessions left by the earlier case do not count in the
        // final query.
        email = uniqueEmail(QStringLiteral("supabase-signout"));
        Session session;
        {
            auto client = makeClient();
            session = signIn(*client);
        }
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        std::unique_ptr<Client> client;
        if (c.expiry == Expiry::OnBothClocks) {
            // Taken over with a token that expires in two seconds, and no timer to renew it.
            client = makeClient(false);
            // The token is issued now and expires in two seconds; 3.2 s of spinning passes that
            // point with margin, and the assertion confirms that the client's own clock sees it as
            // expired.
            awaitTask(client->auth().setSession(resignedToken(session.accessToken, now, now + 2),
                                                session.refreshToken));
            spin(std::chrono::milliseconds(3200));
            ASSERT_TRUE(
                client->auth().currentSession()->expiresWithin(0, QDateTime::currentSecsSinceEpoch()));
        } else {
            // The client believes its token good for an hour; the server finds it expired.
            QJsonObject stored = storedSession();
            // The token's claims expired a minute ago while expires_at says an hour ahead, so the
            // client sends it without refreshing and has to deal with the server's refusal.
            stored.insert(QStringLiteral("access_token"),
                          resignedToken(session.accessToken, now - 3660, now - 60));
            stored.insert(QStringLiteral("expires_at"), now + 3600);
            storeSession(stored);
            client = makeClient(false);
            // initialize loads the stored session before events are read, so the first event
            // carries it.
            awaitTask(client->auth().initialize());
        }
        auto events = client->auth().events();
        EXPECT_TRUE(nextEvent(events).session);

        awaitTask(client->auth().signOut(SignOutScope::Global));
        EXPECT_FALSE(client->auth().currentSession());
        EXPECT_EQ(nextEvent(events).event, AuthChangeEvent::SignedOut);
        TestDb db;
        // Counts the user's sessions left in the database; zero shows that the sign-out reached
        // the server and not just local state.
        EXPECT_EQ(db.scalar("select count(*) from auth.sessions where user_id = $1::uuid",
                            {session.user.id.toUtf8()})
                      .toInt(),
                  0);
    }
}

TEST_F(AuthIntegrationTest, RealtimeThroughTheClientUsesTheSignedInUser) {
    auto client = makeClient();
    const Session session = signIn(*client);
    // The channel topic is built from the user's id, and the filter limits insert events to rows
    // whose to_user is that user.
    auto channel = client->channel(QStringLiteral("plimzets:to:") + session.user.id);
    auto inserts = channel->onInsert(QStringLiteral("public"), QStringLiteral("friend_requests"),
                                     QStringLiteral("to_user=eq.") + session.user.id);
    awaitTask(channel->subscribe());
    // The realtime connection carries the session's access token once the user has signed in.
    EXPECT_EQ(client->realtime().accessToken(), session.accessToken);
    awaitTask(client->removeChannel(channel));
    EXPECT_EQ(channel->state(), ChannelState::Closed);
}

// A restarted app whose stored access token has expired (its refresh token still good) joins
// realtime only once the session is refreshed: with the stored token the server refuses the
// join, with the key the user's rows are not delivered.
TEST_F(AuthIntegrationTest, RealtimeJoinOfARestartedClientWaitsForTheRefreshedSession) {
    Session session;
    {
        auto client = makeClient();
        session = signIn(*client);
    }
    QJsonObject stored = storedSession();
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    // Both the token's claims and expires_at are a minute in the past, so the client's clock also
    // sees the session as expired.
    const QString expired = resignedToken(session.accessToken, now - 3660, now - 60);
    stored.insert(QStringLiteral("access_token"), expired);
    stored.insert(QStringLiteral("expires_at"), now - 60);
    storeSession(stored);

    const QString userId = session.user.id;
    TestDb db;
    // The profile row is written straight to the database; its handle is "rt_" plus the first
    // eight characters of the user id.
    db.query("insert into public.profiles (id, handle, display_name) values ($1, $2, 'Rt User')",
             {userId.toUtf8(), QByteArray("rt_") + userId.left(8).toUtf8()});

    auto client = makeClient();
    auto channel = client->channel(QStringLiteral("plimzets:to:") + userId);
    auto inserts = channel->onInsert(QStringLiteral("public"), QStringLiteral("plimzets"),
                                     QStringLiteral("to_user=eq.") + userId);
    // Checks after subscribe that the session was refreshed first and that realtime took the new
    // token, not the expired one.
    awaitTask(channel->subscribe());
    const auto current = client->auth().currentSession();
    ASSERT_TRUE(current);
    EXPECT_NE(current->accessToken, expired);
    EXPECT_EQ(client->realtime().accessToken(), current->accessToken);

    // A row sent from the user to the same user is inserted directly; it must arrive as an insert
    // event within ten seconds, showing that the join used the refreshed user token.
    const QByteArray id =
        db.scalar("insert into public.plimzets (from_user, to_user, emoji, settings) values "
                  "($1, $1, '🎉', '{\"intensity\":\"medium\",\"duration\":\"brief\"}') "
                  "returning id",
                  {userId.toUtf8()});
    const auto event = awaitTask(inserts->next(), std::chrono::seconds(10));
    ASSERT_TRUE(event);
    EXPECT_EQ(event->record.value(QLatin1String("id")).toString(), QString::fromUtf8(id));
    awaitTask(client->removeChannel(channel));
}

// The server's refusal of a revoked session's refresh token is read as a dead token: the client
// signs out and forgets the stored session.
TEST_F(AuthIntegrationTest, RefreshOfASessionRevokedElsewhereSignsOut) {
    auto client = makeClient();
    auto events = client->auth().events();
    EXPECT_FALSE(nextEvent(events).session);
    const Session session = signIn(*client);
    EXPECT_EQ(nextEvent(events).event, AuthChangeEvent::SignedIn);

    // Signed out everywhere from another device.
    ASSERT_EQ(
        testHttp("POST", "/auth/v1/logout?scope=global", apiHeaders(session.accessToken.toUtf8())).status,
        204);
    // The refresh fails with AuthError, and the client then emits SignedOut, clears its session
    // and deletes the stored entry.
    EXPECT_THROW(awaitTask(client->auth().refreshSession()), AuthError);
    EXPECT_EQ(nextEvent(events).event, AuthChangeEvent::SignedOut);
    EXPECT_FALSE(client->auth().currentSession());
    EXPECT_FALSE(awaitTask(FileSessionStorage(sessions.path()).load(sessionKey)));
}
