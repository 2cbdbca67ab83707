#include "AwaitTask.h"
#include "TestBackend.h"
#include "TestUsers.h"
#include "supabase/functions/FunctionsClient.h"
#include "supabase/functions/FunctionsHttpError.h"
#include "supabase/postgrest/PostgrestClient.h"
#include "supabase/postgrest/PostgrestError.h"

#include <gtest/gtest.h>

using namespace supabase;

namespace {

// The library against the real plimzet-server, as one signed-in user.
struct BackendIntegrationTest : testing::Test {
    TestUser user = createTestUser(uniqueEmail(QStringLiteral("supabase-lib")));
    std::shared_ptr<HttpClient> http =
        std::make_shared<HttpClient>(QString::fromUtf8(TestBackend::anonKey()));
    QUrl base = QUrl(TestBackend::url());

    BackendIntegrationTest() {
        const QString token = QString::fromUtf8(user.accessToken);
        http->setAccessTokenProvider([token]() -> QCoro::Task<std::optional<QString>> { co_return token; });
    }

    PostgrestClient rest() const {
        return PostgrestClient(base.resolved(QUrl(QStringLiteral("/rest/v1"))), http);
    }

    QString handle() const { return QStringLiteral("lib_") + user.id.left(8); }
};

} // namespace

TEST_F(BackendIntegrationTest, InsertReadCountAndErrorsThroughTheQueryBuilder) {
    const QJsonObject profile{{QStringLiteral("id"), user.id},
                              {QStringLiteral("email"), QString()},
                              {QStringLiteral("handle"), handle()},
                              {QStringLiteral("display_name"), QStringLiteral("Lib User")}};
    const PostgrestResponse inserted = awaitTask(
        rest().from(QStringLiteral("profiles")).insert(profile).select(QStringLiteral("*")).execute());
    ASSERT_EQ(inserted.rows().size(), 1);
    EXPECT_EQ(inserted.rows().at(0).toObject().value(QLatin1String("handle")).toString(), handle());

    // The underscore of the pattern is a wildcard: "lib?..." matches the stored handle.
    QString pattern = handle();
    pattern[3] = QLatin1Char('_');
    const PostgrestResponse counted = awaitTask(rest()
                                                    .from(QStringLiteral("profiles"))
                                                    .select(QStringLiteral("id"), true, CountMethod::Exact)
                                                    .ilike(QStringLiteral("handle"), pattern)
                                                    .execute());
    EXPECT_EQ(counted.count, 1);

    try {
        awaitTask(
            rest().from(QStringLiteral("profiles")).insert(profile).select(QStringLiteral("*")).execute());
        ADD_FAILURE() << "no error";
    } catch (const PostgrestError &error) {
        EXPECT_EQ(error.code(), QStringLiteral("23505"));
        EXPECT_EQ(error.status(), 409);
    }
}

TEST_F(BackendIntegrationTest, EdgeFunctionFailureCarriesStatusAndBody) {
    const FunctionsClient functions(base.resolved(QUrl(QStringLiteral("/functions/v1"))), http);
    const QJsonObject body{{QStringLiteral("to_handle"), QStringLiteral("nobody_") + user.id.left(8)}};
    try {
        awaitTask(functions.invoke(QStringLiteral("send-friend-request"), body));
        ADD_FAILURE() << "no error";
    } catch (const FunctionsHttpError &error) {
        EXPECT_GE(error.status(), 400);
        EXPECT_EQ(std::string(error.what()),
                  "Edge Function returned a non-2xx status code: " + std::to_string(error.status()));
        EXPECT_FALSE(error.body().isEmpty());
    }
}
