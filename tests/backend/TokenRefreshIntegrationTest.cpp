#include "PrivateServer.h"
#include "StreamWait.h"
#include "TestAccounts.h"
#include "TestAwait.h"
#include "TestBackend.h"
#include "TestHttp.h"
#include "TestPrinting.h"
#include "backend/ProfileService.h"
#include "backend/SupabaseClient.h"
#include "supabase/auth/MemorySessionStorage.h"

#include <gtest/gtest.h>

using namespace plimzet;

namespace {

// A server whose access tokens live two seconds: the token the user signed in with expires while
// the app runs, and the next service call goes through with a refreshed one. The refresh timer is
// off so that only the refresh on use can save the call.
TEST(TokenRefreshIntegration, AnAccessTokenThatExpiredInUseIsRefreshedUnnoticed) {
    PrivateServer server({QStringLiteral("--jwt-expiry"), QStringLiteral("2")});
    server.start();
    supabase::ClientOptions options;
    options.auth.storage = std::make_shared<supabase::MemorySessionStorage>();
    options.auth.autoRefreshToken = false;
    configureSupabaseClient(QUrl(server.url()), QString::fromUtf8(TestBackend::anonKey()), options);

    TestAccount hal = TestAccount::fresh("th");
    const Profile created = onboardShared(hal);
    const QString signedInToken = supabaseClient().auth().currentSession()->accessToken;
    spinFor(3000);
    ASSERT_EQ(testHttp("GET", "/rest/v1/profiles?select=id", apiHeaders(signedInToken.toUtf8())).status, 401)
        << "the first token should have expired by now";

    EXPECT_EQ(awaitTask(ProfileService::getMyProfile()), created);
    const std::optional<supabase::Session> current = supabaseClient().auth().currentSession();
    ASSERT_TRUE(current);
    EXPECT_NE(current->accessToken, signedInToken);
    EXPECT_EQ(currentUserId(), hal.id);
}

} // namespace
