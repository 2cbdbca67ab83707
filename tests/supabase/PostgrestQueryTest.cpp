/*
 * Compares each case of the table with its stored "expected" request, with no Node run. describe()
 * supplies the method, query and headers, and the built request supplies the body.
 */
#include "PostgrestCases.h"

#include <QJsonDocument>
#include <gtest/gtest.h>

// Every call the app's services make (and a few encoding edge cases) must build exactly the
// request postgrest-js builds: same method, same query string byte for byte, same headers.
TEST(PostgrestQuery, BuildsTheRequestsOfTheCaseTable) {
    const QJsonArray cases = PostgrestCases::load(SUPABASE_TEST_CASES);
    // With an empty array the loop would check nothing and the test would pass.
    ASSERT_FALSE(cases.isEmpty());
    for (const QJsonValue &value : cases) {
        const QJsonObject testCase = value.toObject();
        SCOPED_TRACE(testCase.value(QLatin1String("name")).toString().toStdString());
        const supabase::PostgrestFilterBuilder query = PostgrestCases::build(testCase);
        const supabase::HttpRequest request = query.request();
        const QJsonObject actual = PostgrestCases::describe(query);
        const QJsonObject expected = testCase.value(QLatin1String("expected")).toObject();
        EXPECT_EQ(actual.value(QLatin1String("method")).toString().toStdString(),
                  expected.value(QLatin1String("method")).toString().toStdString());
        EXPECT_EQ(actual.value(QLatin1String("query")).toString().toStdString(),
                  expected.value(QLatin1String("query")).toString().toStdString());
        // Headers are compared as serialized JSON text, so a failure prints both whole header
        // objects.
        EXPECT_EQ(QJsonDocument(actual.value(QLatin1String("headers")).toObject()).toJson().toStdString(),
                  QJsonDocument(expected.value(QLatin1String("headers")).toObject()).toJson().toStdString());
        // Only cases with a top-level "body" have their body checked. The comparison is on parsed
        // JSON, not on bytes.
        if (testCase.contains(QLatin1String("body"))) {
            EXPECT_EQ(QJsonDocument::fromJson(request.body).toVariant(),
                      testCase.value(QLatin1String("body")).toVariant());
        }
    }
}
