#include "TestBackend.h"
#include "backend/SupabaseClient.h"
#include "supabase/auth/FileSessionStorage.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// The services reach the backend through the one shared client; for these tests it talks to the
// fixture's server and keeps its session in a scratch folder instead of the keychain.
class SharedClientEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        ASSERT_TRUE(m_sessions.isValid());
        supabase::ClientOptions options;
        options.auth.storage = std::make_shared<supabase::FileSessionStorage>(m_sessions.path());
        plimzet::configureSupabaseClient(QUrl(TestBackend::url()), QString::fromUtf8(TestBackend::anonKey()),
                                         options);
    }

private:
    QTemporaryDir m_sessions;
};

// GoogleTest owns and runs the environment once, before the first test.
[[maybe_unused]] ::testing::Environment *const environment =
    ::testing::AddGlobalTestEnvironment(new SharedClientEnvironment);

} // namespace
