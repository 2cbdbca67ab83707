// Round-trip time of FriendsService::listFriends against a running plimzet-server: one signed-in
// user with 10 friends, 20 warm-up calls, then the timed calls one after another.
// Where the server is comes from backend.env ($PLIMZET_TEST_ENV_FILE), as tests/fixture writes it.
// Usage: bench_backend_list_friends [calls]   (default 500)
#include "TestAccounts.h"
#include "TestAwait.h"
#include "TestBackend.h"
#include "TestDb.h"
#include "backend/FriendsService.h"
#include "backend/SupabaseClient.h"
#include "supabase/auth/MemorySessionStorage.h"

#include <QCoreApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <qcorotask.h>
#include <vector>

using namespace plimzet;

namespace {

// Also the exact count each timed listFriends call must return; any other count ends the run with
// exit code 1.
constexpr int friendCount = 10;
// Untimed calls first, so first-call costs on both sides stay out of the figures.
constexpr int warmUpCalls = 20;

double percentile(std::vector<double> sorted, double fraction) {
    // Picks the element at fraction × size, capped at the last index: with 500 values, 0.50 gives
    // index 250 and 0.99 gives 495. Needs a non-empty vector, which main's calls of at least 1
    // ensures.
    const size_t index = std::min(sorted.size() - 1, size_t(fraction * double(sorted.size())));
    return sorted[index];
}

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    // No argument means 500; zero, negative or non-numeric text (atoi gives 0) becomes 1.
    const int calls = argc > 1 ? std::max(1, atoi(argv[1])) : 500;

    supabase::ClientOptions options;
    options.auth.storage = std::make_shared<supabase::MemorySessionStorage>();
    configureSupabaseClient(QUrl(TestBackend::url()), QString::fromUtf8(TestBackend::anonKey()), options);

    TestDb db;
    std::vector<TestAccount> friends;
    for (int i = 0; i < friendCount; ++i) {
        friends.push_back(TestAccount::fresh(QStringLiteral("lf")));
        onboardShared(friends.back());
    }
    TestAccount me = TestAccount::fresh(QStringLiteral("lm"));
    onboardShared(me);
    for (const TestAccount &other : friends) {
        // least/greatest put the smaller uuid in user_id_a, so each pair is stored in one order
        // whichever id comes first.
        db.query("insert into public.friendships (user_id_a, user_id_b) values (least($1::uuid, $2::uuid), "
                 "greatest($1::uuid, $2::uuid))",
                 {me.id.toUtf8(), other.id.toUtf8()});
    }

    for (int i = 0; i < warmUpCalls; ++i)
        awaitTask(FriendsService::listFriends());

    std::vector<double> millis;
    millis.reserve(calls);
    for (int i = 0; i < calls; ++i) {
        const auto start = std::chrono::steady_clock::now();
        const QList<Friend> listed = awaitTask(FriendsService::listFriends());
        const auto end = std::chrono::steady_clock::now();
        // Checked after the clock stops, so the check itself is not timed.
        if (listed.size() != friendCount) {
            std::fprintf(stderr, "listFriends returned %lld friends, expected %d\n", qlonglong(listed.size()),
                         friendCount);
            return 1;
        }
        millis.push_back(std::chrono::duration<double, std::milli>(end - start).count());
    }
    // Sorted once so percentile can index directly and back() is the slowest call.
    std::sort(millis.begin(), millis.end());
    std::printf("listFriends round trip, %d friends, %d calls: p50 %.2f ms, p99 %.2f ms, max %.2f ms\n",
                friendCount, calls, percentile(millis, 0.50), percentile(millis, 0.99), millis.back());
    return 0;
}
