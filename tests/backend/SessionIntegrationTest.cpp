/*
 * Checks that a session stored by one supabase::Client is restored by the next client built on the
 * same FileSessionStorage. It also checks that an expired stored access token is refreshed before
 * any service call uses it. Clients live in separate blocks to stand for successive process
 * starts. The test then edits the stored session JSON itself, putting in a token whose exp lies in
 * the past, configures the shared client on that storage, and calls ProfileService.
 */
#include "IdentityProviderSignIn.h"
#include "StreamWait.h"
#include "TestAccounts.h"
#include "TestAwait.h"
#include "TestBackend.h"
#include "TestPrinting.h"
#include "TestUsers.h"
#include "backend/ProfileService.h"
#include "backend/SupabaseClient.h"
#include "supabase/Client.h"
#include "supabase/auth/FileSessionStorage.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <qcorotask.h>

using namespace plimzet;

namespace {

// Wraps a session storage in client options; clientWith builds a client on the test backend with
// those options.
supabase::ClientOptions optionsWith(const std::shared_ptr<supabase::SessionStorage> &storage) {
    supabase::ClientOptions options;
    options.auth.storage = storage;
    return options;
}

std::unique_ptr<supabase::Client> clientWith(const std::shared_ptr<supabase::SessionStorage> &storage) {
    return std::make_unique<supabase::Client>(
        QUrl(TestBackend::url()), QString::fromUtf8(TestBackend::anonKey()), optionsWith(storage));
}

// The payload of a JWT as JSON.
QJsonObject claimsOf(const QString &token) {
    // Takes the second dot-separated section of the token and decodes it as base64url. Input that
    // does not decode yields an empty object.
    return QJsonDocument::fromJson(
               QByteArray::fromBase64(token.section(u'.', 1, 1).toLatin1(), QByteArray::Base64UrlEncoding))
        .object();
}

// One process start of the app after another: the session stored by the first client object
// comes back in the next one; when its access token has expired meanwhile, the next one
// refreshes it before anyone uses it, and the services never see the expired token.
TEST(SessionIntegration, SessionSurvivesRestartsAndAnExpiredTokenIsRefreshedUnnoticed) {
    QTemporaryDir folder;
    const auto storage = std::make_shared<supabase::FileSessionStorage>(folder.path());
    TestAccount gil = TestAccount::fresh("sg");

    supabase::Session first;
    {
        auto client = clientWith(storage);
        first = awaitTask(signInThroughIdentityProvider(client->auth(), gil.email, gil.name));
        // The id is lowercased so it compares equal to the ids read later.
        gil.id = first.user.id.toLower();
    }
    {
        auto restarted = clientWith(storage);
        const auto events = restarted->auth().events();
        // The first auth event of a restarted client must be InitialSession and must carry the
        // stored session.
        const std::optional<supabase::AuthEvent> initial = nextEventWithin(events, 10000);
        ASSERT_TRUE(initial);
        EXPECT_EQ(initial->event, supabase::AuthChangeEvent::InitialSession);
        ASSERT_TRUE(initial->session) << "the stored session did not come back";
        EXPECT_EQ(initial->session->user.id.toLower(), gil.id);
        // The stored token is still valid, so the restored session keeps it unchanged.
        EXPECT_EQ(initial->session->accessToken, first.accessToken)
            << "a valid session is not refreshed at start";
    }

    // Age the stored session: its access token expired a minute ago.
    const QString key = clientWith(storage)->auth().storageKey();
    // The key comes from the storageKey of a throwaway client on the same storage.
    const std::optional<QByteArray> stored = awaitTask(storage->load(key));
    ASSERT_TRUE(stored);
    QJsonObject session = QJsonDocument::fromJson(*stored).object();
    QJsonObject claims = claimsOf(first.accessToken);
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    // Issued 3660 s ago and expired 60 s ago, the token had a lifetime of 3600 s. signTestToken
    // makes the token from these edited claims.
    claims.insert(QStringLiteral("iat"), now - 3660);
    claims.insert(QStringLiteral("exp"), now - 60);
    const QString expiredToken = QString::fromLatin1(signTestToken(claims));
    // Guards the edit below against a stored format without these two fields.
    ASSERT_TRUE(session.contains(QStringLiteral("access_token")) &&
                session.contains(QStringLiteral("expires_at")))
        << "unexpected session format: " << stored->toStdString();
    session.insert(QStringLiteral("access_token"), expiredToken);
    // expires_at is moved back too, so the stored session record also says the token has expired.
    session.insert(QStringLiteral("expires_at"), now - 60);
    awaitTask(storage->store(key, QJsonDocument(session).toJson(QJsonDocument::Compact)));

    configureSupabaseClient(QUrl(TestBackend::url()), QString::fromUtf8(TestBackend::anonKey()),
                            optionsWith(storage));
    // This is the first service call on the aged session; it returns the user's own profile only
    // if a valid token was used.
    const Profile created = awaitTask(ProfileService::createMyProfile(gil.handle, gil.name, std::nullopt));
    EXPECT_EQ(created.id, gil.id);
    EXPECT_EQ(currentUserId(), gil.id);
    const std::optional<supabase::Session> current = supabaseClient().auth().currentSession();
    ASSERT_TRUE(current);
    // The token must have been replaced, and the new expiry must lie after the moment the session
    // was aged.
    EXPECT_NE(current->accessToken, expiredToken);
    EXPECT_GT(current->expiresAt, now);
    EXPECT_EQ(awaitTask(ProfileService::getMyProfile()), created);
}

} // namespace
