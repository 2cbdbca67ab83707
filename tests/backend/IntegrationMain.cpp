#include "SupabaseClient.h"
#include "TestBackend.h"
#include "supabase/auth/FileSessionStorage.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <gtest/gtest.h>

// The services reach the backend through the one shared client; here it talks to the fixture's
// server and keeps its session in a scratch folder instead of the keychain.
int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    QTemporaryDir sessions;
    supabase::ClientOptions options;
    options.auth.storage = std::make_shared<supabase::FileSessionStorage>(sessions.path());
    configureSupabaseClient(QUrl(TestBackend::url()), QString::fromUtf8(TestBackend::anonKey()), options);
    return RUN_ALL_TESTS();
}
