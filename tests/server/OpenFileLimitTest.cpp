/*
 * Checks OpenFileLimit: raising the process's soft open-file limit to its hard limit, and capping
 * connections below a given limit.
 */
#include "OpenFileLimit.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

using namespace plimzet::server;

TEST(OpenFileLimitTest, RaisesTheSoftLimitToTheHardOne) {
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    // The test first lowers the soft limit to 64, which needs a finite hard limit above 64.
    if (saved.rlim_max <= 64 || saved.rlim_max == RLIM_INFINITY)
        GTEST_SKIP() << "no finite hard limit to lower the soft one under";
    rlimit lowered = saved;
    lowered.rlim_cur = 64;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);

    // raiseToHard returns the new limit, which must equal the hard limit read earlier. The saved
    // limits are restored afterwards.
    const qint64 raised = OpenFileLimit::raiseToHard();
    rlimit now{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &now), 0);
    EXPECT_EQ(now.rlim_cur, saved.rlim_max);
    EXPECT_EQ(raised, static_cast<qint64>(saved.rlim_max));
    ::setrlimit(RLIMIT_NOFILE, &saved);
}

TEST(OpenFileLimitTest, ConnectionsAreCappedBelowTheLimit) {
    for (const qint64 limit : {qint64(256), qint64(1024), qint64(20000), qint64(1048576)}) {
        const int cap = OpenFileLimit::connectionCap(limit, 8);
        EXPECT_GT(cap, 0) << limit;
        // For each limit, with 8 as the second argument, the cap stays positive and leaves at
        // least 72 descriptors free.
        EXPECT_LE(cap, limit - 72) << limit; // the pool and a reserve stay free
    }
}
