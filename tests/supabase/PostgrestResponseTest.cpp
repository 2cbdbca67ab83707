/*
 * Drives PostgrestClient against a FakeHttpPeer. Each test queues a canned answer, awaits
 * execute() on a built query, and checks how the status, Content-Range and body become a
 * PostgrestResponse or an exception. The fixture points the client at the peer's /rest/v1 through
 * an HttpClient holding only the anon key. The last test builds its query through the Client
 * facade instead and inspects the request the peer received.
 */
#include "FakeHttpPeer.h"
#include "TestAwait.h"
#include "supabase/Client.h"
#include "supabase/DecodingError.h"
#include "supabase/auth/MemorySessionStorage.h"
#include "supabase/postgrest/PostgrestClient.h"
#include "supabase/postgrest/PostgrestError.h"

#include <QCoroTask>
#include <gtest/gtest.h>

using namespace supabase;

namespace {

struct PostgrestResponseTest : testing::Test {
    FakeHttpPeer peer;
    std::shared_ptr<HttpClient> http = std::make_shared<HttpClient>(QStringLiteral("anon-key"));
    // resolved() with an absolute path replaces the peer URL's path, so requests go to
    // /rest/v1/<table>, as the HEAD test's target shows.
    PostgrestClient client{peer.url().resolved(QUrl(QStringLiteral("/rest/v1"))), http};
};

} // namespace

TEST_F(PostgrestResponseTest, CountComesFromContentRangeOnlyWhenAskedFor) {
    struct Case {
        const char *name;
        bool askCount;
        QByteArray contentRange;
        std::optional<qint64> count;
    };
    const Case cases[] = {
        {"exact count, rows", true, "0-1/42", 42},
        {"exact count, no rows", true, "*/0", 0},
        {"no count asked", false, "0-1/42", std::nullopt},
        {"count asked, server sends *", true, "0-1/*", std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Every answer holds exactly one row, so rows() is checked apart from whatever count the
        // header yields.
        peer.enqueue(
            {200, {{"Content-Range", c.contentRange}, {"Content-Type", "application/json"}}, "[{\"id\":1}]"});
        const auto count = c.askCount ? CountMethod::Exact : CountMethod::None;
        const PostgrestResponse response = awaitTask(
            client.from(QStringLiteral("profiles")).select(QStringLiteral("id"), false, count).execute());
        EXPECT_EQ(response.count, c.count);
        EXPECT_EQ(response.rows().size(), 1);
    }
}

TEST_F(PostgrestResponseTest, HeadRequestGivesCountWithoutRows) {
    // The answer has no body, yet the count must still come from Content-Range.
    peer.enqueue({200, {{"Content-Range", "*/3"}}, {}});
    // The true second argument to select makes the request a HEAD, as the method check below
    // confirms.
    const PostgrestResponse response = awaitTask(client.from(QStringLiteral("profiles"))
                                                     .select(QStringLiteral("id"), true, CountMethod::Exact)
                                                     .ilike(QStringLiteral("handle"), QStringLiteral("a_b"))
                                                     .execute());
    EXPECT_EQ(response.count, 3);
    EXPECT_TRUE(response.rows().isEmpty());
    ASSERT_EQ(peer.received().size(), 1);
    EXPECT_EQ(peer.received()[0].method, "HEAD");
    // The ilike pattern a_b reaches the query string unchanged, with its underscore not
    // percent-encoded.
    EXPECT_EQ(peer.received()[0].target, "/rest/v1/profiles?select=id&handle=ilike.a_b");
}

TEST_F(PostgrestResponseTest, WritesWithoutRepresentationGiveNullData) {
    // 204 with an empty body: data is expected to be null here, where a non-JSON body on a 200
    // throws.
    peer.enqueue({204, {}, {}});
    const PostgrestResponse response = awaitTask(client.from(QStringLiteral("friendships"))
                                                     .delete_()
                                                     .eq(QStringLiteral("a"), QStringLiteral("1"))
                                                     .execute());
    EXPECT_EQ(response.status, 204);
    EXPECT_TRUE(response.data.isNull());
}

TEST_F(PostgrestResponseTest, ErrorAnswersBecomePostgrestError) {
    struct Case {
        const char *name;
        int status;
        QByteArray body;
        QString code, message;
        std::optional<QString> details, hint;
    };
    // A JSON error body supplies the code, message, details and hint, with a JSON null hint read
    // as no hint. A body that is not JSON gives an empty code, with the raw text as the message.
    const Case cases[] = {
        {"unique violation", 409,
         R"({"code":"23505","details":"Key (handle)=(alice) already exists.","hint":null,"message":"duplicate key value violates unique constraint \"profiles_handle_key\""})",
         "23505", "duplicate key value violates unique constraint \"profiles_handle_key\"",
         QStringLiteral("Key (handle)=(alice) already exists."), std::nullopt},
        {"relationship hint", 400,
         R"({"code":"PGRST200","details":"d","hint":"Perhaps you meant 'x'","message":"Could not find a relationship"})",
         "PGRST200", "Could not find a relationship", QStringLiteral("d"),
         QStringLiteral("Perhaps you meant 'x'")},
        {"plain text body", 502, "Bad Gateway", "", "Bad Gateway", std::nullopt, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The plain-text case is also sent as application/json, so its message must come from the
        // body text whatever the header claims.
        peer.enqueue({c.status, {{"Content-Type", "application/json"}}, c.body});
        try {
            awaitTask(client.from(QStringLiteral("profiles")).select().execute());
            // Reached only if execute() returned. Any exception other than PostgrestError escapes
            // the loop and fails the test.
            ADD_FAILURE() << "no error thrown";
        } catch (const PostgrestError &error) {
            EXPECT_EQ(error.code(), c.code);
            EXPECT_EQ(error.message(), c.message);
            // what() must carry the same text as message(), encoded as UTF-8.
            EXPECT_STREQ(error.what(), c.message.toUtf8().constData());
            EXPECT_EQ(error.details(), c.details);
            EXPECT_EQ(error.hint(), c.hint);
            EXPECT_EQ(error.status(), c.status);
        }
    }
}

TEST_F(PostgrestResponseTest, SuccessBodyThatIsNotJsonIsADecodingError) {
    // A 200 with a non-JSON body must throw DecodingError, not PostgrestError.
    peer.enqueue({200, {}, "<html>"});
    EXPECT_THROW(awaitTask(client.from(QStringLiteral("profiles")).select().execute()), DecodingError);
}

// A query builder kept after the facade is gone still sends, with the key as the bearer (there
// is no session to ask any more).
TEST(PostgrestQueryBuilder, OutlivesTheClientItCameFrom) {
    FakeHttpPeer peer;
    peer.enqueue({200, {{"Content-Type", "application/json"}}, "[]"});
    ClientOptions options;
    options.auth.storage = std::make_shared<MemorySessionStorage>();
    auto facade = std::make_unique<Client>(peer.url(), QStringLiteral("anon-key"), options);
    PostgrestQueryBuilder builder = facade->from(QStringLiteral("profiles"));
    // The facade is destroyed before execute(), so the builder must hold everything it needs to
    // send.
    facade.reset();
    const PostgrestResponse response = awaitTask(builder.select().execute());
    EXPECT_EQ(response.status, 200);
    ASSERT_EQ(peer.received().size(), 1);
    // With no session to read, the anon key itself is the bearer token.
    EXPECT_EQ(peer.received()[0].headers.value("Authorization"), QByteArray("Bearer anon-key"));
}
