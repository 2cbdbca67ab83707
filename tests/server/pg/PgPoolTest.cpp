#include "pg/PgPool.h"

#include "TestAwait.h"
#include "TestBackend.h"
#include "TestDb.h"
#include "TestServe.h"
#include "pg/PgError.h"

#include <QCoreApplication>
#include <QCoroTimer>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <gtest/gtest.h>

using namespace plimzet::server;
using namespace std::chrono_literals;

namespace {

template <typename T> T await(QCoro::Task<T> task) {
    return awaitTask(std::move(task));
}

// Runs a task expected to fail and returns the database error it failed with.
template <typename T> PgError failure(QCoro::Task<T> task) {
    try {
        awaitTask(std::move(task));
    } catch (const PgError &error) {
        return error;
    }
    ADD_FAILURE() << "the statement did not fail";
    return PgError({}, {});
}

class PgPoolTest : public ::testing::Test {
protected:
    void SetUp() override { await(pool.open()); }

    QByteArray scalar(QByteArray sql, QList<std::optional<QByteArray>> params = {}) {
        const PgResult result = await(pool.exec(PgStatement{std::move(sql), std::move(params)}));
        return result.value(0, 0);
    }

    PgPool pool{TestBackend::dbConninfo(), 1}; // one connection: every call reuses it
};

TEST_F(PgPoolTest, TransactionAsSwitchesRoleAndClaimsForThatTransactionOnly) {
    const QJsonObject claims{{"sub", "8d0f3c1e-0000-4000-8000-0000000000aa"}, {"role", "authenticated"}};
    const QList<PgResult> results = await(
        pool.transactionAs(QStringLiteral("authenticated"), claims,
                           {PgStatement{"select current_user, current_setting('request.jwt.claims', true)"},
                            PgStatement{"select auth.uid()::text"}}));
    ASSERT_EQ(results.size(), 2);
    EXPECT_EQ(results[0].value(0, 0), "authenticated");
    EXPECT_EQ(QJsonDocument::fromJson(results[0].value(0, 1)).object(), claims);
    EXPECT_EQ(results[1].value(0, 0), "8d0f3c1e-0000-4000-8000-0000000000aa");

    EXPECT_EQ(scalar("select current_user"), "postgres");
    EXPECT_EQ(scalar("select coalesce(current_setting('request.jwt.claims', true), '')"), "");
}

TEST_F(PgPoolTest, FailureRollsBackEverythingAndLeavesTheConnectionUsable) {
    TestDb db;
    db.query("create table if not exists plimzet_test_pool (marker text)");
    db.query("grant insert, select on plimzet_test_pool to service_role");
    const QByteArray marker = QByteArray::number(QDateTime::currentMSecsSinceEpoch());
    const PgError error = failure(pool.transactionAs(
        QStringLiteral("service_role"), {},
        {PgStatement{"insert into plimzet_test_pool values ($1)", {marker}}, PgStatement{"select 1 / 0"},
         PgStatement{"insert into plimzet_test_pool values ($1 || '-after')", {marker}}}));
    EXPECT_EQ(error.sqlState, "22012");
    EXPECT_EQ(db.scalar("select count(*) from plimzet_test_pool where marker like $1 || '%'", {marker}), "0");

    EXPECT_EQ(scalar("select current_user"), "postgres"); // not left in the aborted transaction or the role
    const QList<PgResult> again = await(pool.transaction({PgStatement{"select 41 + 1"}}));
    EXPECT_EQ(again.first().value(0, 0), "42");
}

TEST_F(PgPoolTest, UnknownRoleIsAnErrorNotAnEscalation) {
    const PgError error =
        failure(pool.transactionAs(QStringLiteral("no_such_role"), {}, {PgStatement{"select 1"}}));
    EXPECT_FALSE(error.sqlState.isEmpty());
    EXPECT_EQ(scalar("select current_user"), "postgres");
}

TEST_F(PgPoolTest, ParametersNeverBecomeSql) {
    const QByteArray hostile = "x'); drop table plimzet_test_pool; --";
    EXPECT_EQ(scalar("select $1::text", {hostile}), hostile);
    const PgResult nulls = await(pool.exec(PgStatement{"select $1::text is null", {std::nullopt}}));
    EXPECT_EQ(nulls.value(0, 0), "t");
}

TEST_F(PgPoolTest, ParameterWithNulIsRefusedNotCutShort) {
    const PgError error =
        failure(pool.exec(PgStatement{"select $1::text", {QByteArray("token\0-appended", 15)}}));
    EXPECT_EQ(error.sqlState, "22021");
    EXPECT_EQ(scalar("select 'still usable'"), "still usable");
}

TEST_F(PgPoolTest, ErrorCarriesTheServerFields) {
    const PgError error = failure(pool.exec(PgStatement{"select * from no_such_table_here"}));
    EXPECT_EQ(error.sqlState, "42P01");
    EXPECT_TRUE(error.message.contains("no_such_table_here"));
}

TEST_F(PgPoolTest, WaitersAreServedFirstComeFirstServed) {
    QList<int> finished;
    auto job = [&](int index, int sleepMs) -> QCoro::Task<void> {
        PgStatement sleep{"select pg_sleep($1::float / 1000)", {QByteArray::number(sleepMs)}};
        co_await pool.exec(std::move(sleep));
        finished.append(index);
    };
    std::vector<QCoro::Task<void>> jobs;
    jobs.push_back(job(0, 30));
    jobs.push_back(job(1, 1));
    jobs.push_back(job(2, 10));
    for (auto &task : jobs)
        awaitTask(std::move(task));
    EXPECT_EQ(finished, (QList<int>{0, 1, 2}));
}

// A connection the database drops while it sits idle (a restart, an administrator) is replaced as
// soon as the pool notices, so the next statement does not have to fail to find out.
TEST_F(PgPoolTest, DroppedIdleConnectionIsReplacedBeforeItIsNeeded) {
    const QByteArray pid = scalar("select pg_backend_pid()::text");
    TestDb db;
    db.query("select pg_terminate_backend($1::int)", {pid});
    serveUntil([&] { return false; }, 500ms);
    EXPECT_NE(scalar("select pg_backend_pid()::text"), pid);
    EXPECT_EQ(pool.openConnections(), 1);
}

// Nobody waits for a connection for ever: a waiter gives up after the acquire timeout, and beyond
// the most waiters allowed a caller is refused at once; both with 08004, which services answer 503.
TEST_F(PgPoolTest, WaitingForAConnectionIsBounded) {
    pool.setAcquireLimits(200, 1);
    auto hold = [&]() -> QCoro::Task<void> {
        PgStatement sleep{"select pg_sleep(1)"};
        co_await pool.exec(std::move(sleep));
    };
    QCoro::Task<void> holding = hold(); // takes the only connection
    QCoro::Task<PgResult> waiting = pool.exec(PgStatement{"select 1"});
    const PgError refused = failure(pool.exec(PgStatement{"select 2"}));
    EXPECT_EQ(refused.sqlState, "08004");
    EXPECT_EQ(refused.message, u"Too many requests are waiting for the database.");
    const PgError timedOut = failure(std::move(waiting));
    EXPECT_EQ(timedOut.sqlState, "08004");
    EXPECT_EQ(timedOut.message, u"No database connection became free in time.");
    awaitTask(std::move(holding));
    EXPECT_EQ(scalar("select 3"), "3"); // the pool itself is fine
}

TEST(PgConnectionTest, NotificationsArriveAsSignals) {
    PgConnection connection(TestBackend::dbConninfo());
    awaitTask(connection.open());
    awaitTask(connection.listen("plimzet_test_channel"));
    QList<QByteArray> payloads;
    QObject::connect(&connection, &PgConnection::notified,
                     [&](const QByteArray &channel, const QByteArray &payload) {
                         if (channel == "plimzet_test_channel")
                             payloads.append(payload);
                     });
    TestDb db;
    db.query("select pg_notify('plimzet_test_channel', 'one'), pg_notify('plimzet_test_channel', 'two')");
    QElapsedTimer waited;
    waited.start();
    while (payloads.size() < 2 && waited.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    EXPECT_EQ(payloads, (QList<QByteArray>{"one", "two"}));
}

TEST(PgConnectionTest, PipelineStopsAtTheFirstFailure) {
    PgConnection connection(TestBackend::dbConninfo());
    awaitTask(connection.open());
    const PgError error = failure(connection.pipeline(
        {PgStatement{"select 1"}, PgStatement{"select no_such_column"}, PgStatement{"select pg_sleep(5)"}}));
    EXPECT_EQ(error.sqlState, "42703");
    const QList<PgResult> after = awaitTask(connection.pipeline({PgStatement{"select 'ok'"}}));
    EXPECT_EQ(after.first().value(0, 0), "ok");
}

} // namespace
