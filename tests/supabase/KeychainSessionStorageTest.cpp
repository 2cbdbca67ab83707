#include "supabase/auth/KeychainSessionStorage.h"

#include "TestAwait.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace supabase;

// Runs inside tests/ui-session, whose private session bus has an unlocked Secret Service: values
// go to the keychain, not to the fallback file.
TEST(KeychainSessionStorage, UsesTheSecretServiceWhenOneAnswers) {
    QTemporaryDir fallback;
    KeychainSessionStorage storage(KeychainSessionStorage::defaultService(), fallback.path());
    const QString key = QStringLiteral("sb-test-auth-token");
    awaitTask(storage.store(key, "{\"access_token\":\"a\"}"));
    EXPECT_FALSE(storage.usingFallback());
    EXPECT_TRUE(QDir(fallback.path()).isEmpty());
    EXPECT_EQ(awaitTask(storage.load(key)), QByteArray("{\"access_token\":\"a\"}"));

    // Another XDG home is another service: it does not see this value.
    KeychainSessionStorage other(QStringLiteral("supabase-cpp/other-home"), fallback.path());
    EXPECT_FALSE(awaitTask(other.load(key)));

    awaitTask(storage.remove(key));
    EXPECT_FALSE(awaitTask(storage.load(key)));
    EXPECT_FALSE(storage.usingFallback());
}
