/*
 * Checks that the shared client, first requested from eight threads at once, is a single object
 * built from the build-time Supabase URL. It also checks that configuring the client after that
 * throws std::logic_error.
 */
#include "backend/Config.h"
#include "backend/SupabaseClient.h"

#include <QThread>
#include <gtest/gtest.h>
#include <stdexcept>
#include <vector>

using namespace plimzet;

namespace {

TEST(SharedClient, ConcurrentFirstUsersGetTheSameClientFromTheBuildConstants) {
    std::vector<supabase::Client *> seen(8, nullptr);
    std::vector<std::unique_ptr<QThread>> threads;
    for (size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back(QThread::create([&seen, i] { seen[i] = &supabaseClient(); }));
    for (const auto &thread : threads)
        thread->start();
    for (const auto &thread : threads)
        thread->wait();
    for (supabase::Client *client : seen)
        EXPECT_EQ(client, seen.front());
    EXPECT_EQ(seen.front()->url(), Config::supabaseURL());
    EXPECT_EQ(seen.front()->url(), QUrl(QStringLiteral(PLIMZET_SUPABASE_URL)));
    // The port 1 address is never contacted: the call must throw because the client already
    // exists.
    EXPECT_THROW(configureSupabaseClient(QUrl(QStringLiteral("http://127.0.0.1:1")), QStringLiteral("key")),
                 std::logic_error)
        << "the shared client is never replaced";
    EXPECT_EQ(Config::redirectURL(), QUrl(QStringLiteral("plimzet://auth-callback")));
}

} // namespace
