/*
 * Runs the library against a live backend as one freshly created, signed-in user, covering three
 * areas. The first test inserts, counts and provokes a duplicate-key error through the query
 * builder. The second checks that an edge function failure reports its status and body. The third
 * checks that a realtime subscription receives an inserted row under both realtime protocol
 * versions. The fixture owns one HttpClient that every REST and functions call shares, and a token
 * provider on that client makes each request carry the user's token.
 */
#include "TestAwait.h"
#include "TestBackend.h"
#include "TestDb.h"
#include "TestUsers.h"
#include "supabase/functions/FunctionsClient.h"
#include "supabase/functions/FunctionsHttpError.h"
#include "supabase/postgrest/PostgrestClient.h"
#include "supabase/postgrest/PostgrestError.h"
#include "supabase/realtime/RealtimeClient.h"

#include <gtest/gtest.h>

using namespace supabase;

namespace {

// The library against the real plimzet-server, as one signed-in user.
struct BackendIntegrationTest : testing::Test {
    // gtest builds a new fixture for each test, so every test gets its own user and token.
    TestUser user = createTestUser(uniqueEmail(QStringLiteral("supabase-lib")));
    std::shared_ptr<HttpClient> http =
        std::make_shared<HttpClient>(QString::fromUtf8(TestBackend::anonKey()));
    QUrl base = QUrl(TestBackend::url());

    BackendIntegrationTest() {
        const QString token = QString::fromUtf8(user.accessToken);
        // The token is captured by value, so the provider returns the same string for as long as
        // the client holds it and does not refer back into the fixture.
        http->setAccessTokenProvider([token]() -> QCoro::Task<std::optional<QString>> { co_return token; });
    }

    PostgrestClient rest() const {
        // Resolving an absolute path against the base replaces whatever path the base had, so the
        // result is always <host>/rest/v1.
        return PostgrestClient(base.resolved(QUrl(QStringLiteral("/rest/v1"))), http);
    }

    // The handle is "lib_" plus the first 8 characters of the user id, 12 characters in all, which
    // ties it to the user row created for this test.
    QString handle() const { return QStringLiteral("lib_") + user.id.left(8); }
};

} // namespace

TEST_F(BackendIntegrationTest, InsertReadCountAndErrorsThroughTheQueryBuilder) {
    const QJsonObject profile{{QStringLiteral("id"), user.id},
                              {QStringLiteral("email"), QString()},
                              {QStringLiteral("handle"), handle()},
                              {QStringLiteral("display_name"), QStringLiteral("Lib User")}};
    // select("*") after insert asks for the stored row back, so exactly one row with the same
    // handle is expected.
    const PostgrestResponse inserted = awaitTask(
        rest().from(QStringLiteral("profiles")).insert(profile).select(QStringLiteral("*")).execute());
    ASSERT_EQ(inserted.rows().size(), 1);
    EXPECT_EQ(inserted.rows().at(0).toObject().value(QLatin1String("handle")).toString(), handle());

    // The underscore of the pattern is a wildcard: "lib?..." matches the stored handle.
    QString pattern = handle();
    // Index 3 is the character right after "lib", which the ilike pattern treats as a
    // single-character wildcard.
    pattern[3] = QLatin1Char('_');
    // head is true with CountMethod::Exact, so the answer is read for its count field rather than
    // its rows.
    const PostgrestResponse counted = awaitTask(rest()
                                                    .from(QStringLiteral("profiles"))
                                                    .select(QStringLiteral("id"), true, CountMethod::Exact)
                                                    .ilike(QStringLiteral("handle"), pattern)
                                                    .execute());
    EXPECT_EQ(counted.count, 1);

    try {
        // Inserting the same profile a second time must fail, because the id and handle already
        // exist from the first insert.
        awaitTask(
            rest().from(QStringLiteral("profiles")).insert(profile).select(QStringLiteral("*")).execute());
        ADD_FAILURE() << "no error";
    } catch (const PostgrestError &error) {
        // 23505 is PostgreSQL's unique-violation code, and the REST layer reports it with HTTP 409
        // Conflict.
        EXPECT_EQ(error.code(), QStringLiteral("23505"));
        EXPECT_EQ(error.status(), 409);
    }
}

TEST_F(BackendIntegrationTest, EdgeFunctionFailureCarriesStatusAndBody) {
    const FunctionsClient functions(base.resolved(QUrl(QStringLiteral("/functions/v1"))), http);
    // The target handle uses the "nobody_" prefix, which this test never creates. Only a status of
    // 400 or higher is asserted, not a particular code.
    const QJsonObject body{{QStringLiteral("to_handle"), QStringLiteral("nobody_") + user.id.left(8)}};
    try {
        awaitTask(functions.invoke(QStringLiteral("send-friend-request"), body));
        ADD_FAILURE() << "no error";
    } catch (const FunctionsHttpError &error) {
        EXPECT_GE(error.status(), 400);
        // The message is fixed text followed by the numeric status, so it is rebuilt from status()
        // rather than hard-coded.
        EXPECT_EQ(std::string(error.what()),
                  "Edge Function returned a non-2xx status code: " + std::to_string(error.status()));
        EXPECT_FALSE(error.body().isEmpty());
    }
}

TEST_F(BackendIntegrationTest, RealtimeDeliversAnInsertedRowToTheSubscribedUserInBothProtocolVersions) {
    // The profile is written straight to the database, outside the REST API, so that the plimzets
    // rows inserted later have a user to refer to.
    TestDb db;
    db.query("insert into public.profiles (id, handle, display_name) values ($1, $2, 'Lib User')",
             {user.id.toUtf8(), handle().toUtf8()});
    // Each protocol version gets its own client, channel and subscription, and the channel is
    // removed again at the end of each iteration.
    for (const QString &vsn : {QStringLiteral("2.0.0"), QStringLiteral("1.0.0")}) {
        SCOPED_TRACE(vsn.toStdString());
        RealtimeOptions options;
        options.vsn = vsn;
        RealtimeClient realtime(base.resolved(QUrl(QStringLiteral("/realtime/v1"))),
                                QString::fromUtf8(TestBackend::anonKey()), options);
        realtime.setAuth(QString::fromUtf8(user.accessToken));
        auto channel = realtime.channel(QStringLiteral("plimzets:to:") + user.id);
        // The filter limits delivery to rows whose to_user equals this user's id.
        auto inserts = channel->onInsert(QStringLiteral("public"), QStringLiteral("plimzets"),
                                         QStringLiteral("to_user=eq.") + user.id);
        // The subscription must be confirmed before the row is inserted, otherwise the insert
        // event could pass before the channel listens.
        awaitTask(channel->subscribe());

        // The row is sent from the user to the same user, so it passes the to_user filter. The
        // generated id is returned so the delivered record can be matched against it.
        const QByteArray id =
            db.scalar("insert into public.plimzets (from_user, to_user, emoji, settings) values "
                      "($1, $1, '🎉', '{\"intensity\":\"medium\",\"duration\":\"brief\"}') "
                      "returning id",
                      {user.id.toUtf8()});
        // next() is given 10 seconds. An empty result means no event came, and the ASSERT then
        // stops the test rather than reading a missing event.
        const auto event = awaitTask(inserts->next(), std::chrono::seconds(10));
        ASSERT_TRUE(event);
        EXPECT_EQ(event->type, QStringLiteral("INSERT"));
        EXPECT_EQ(event->record.value(QLatin1String("id")).toString(), QString::fromUtf8(id));
        EXPECT_EQ(event->record.value(QLatin1String("emoji")).toString(), QStringLiteral("🎉"));
        awaitTask(realtime.removeChannel(channel));
    }
}
