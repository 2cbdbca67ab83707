/*
 * Checks our builder against a live run of the JS library rather than against the stored
 * "expected" entries. The script prints one JSON array, paired with the case table by index, so it
 * must give one object per case in file order. Each pair is compared on method, query, headers and
 * body.
 */
#include "PostgrestCases.h"

#include <QJsonDocument>
#include <QProcess>
#include <gtest/gtest.h>

// Runs postgrest-js (tests/supabase/js, installed by scripts/setup) over the case table and
// compares what it builds with what our builder builds for the same calls.
TEST(PostgrestJsCheck, OurRequestsEqualThoseOfPostgrestJs) {
    QProcess node;
    node.start(QStringLiteral(NODE_EXECUTABLE),
               {QStringLiteral(SUPABASE_JS_SCRIPT), QStringLiteral(SUPABASE_TEST_CASES)});
    // waitForFinished gives false after 60 s or when the process could not run; either stops the
    // test before any output is parsed.
    ASSERT_TRUE(node.waitForFinished(60000));
    ASSERT_EQ(node.exitCode(), 0) << node.readAllStandardError().toStdString();
    const QJsonArray fromJs = QJsonDocument::fromJson(node.readAllStandardOutput()).array();
    const QJsonArray cases = PostgrestCases::load(SUPABASE_TEST_CASES);
    // Pairing is by position, so differing counts mean the two outputs cannot be matched at all.
    ASSERT_EQ(fromJs.size(), cases.size());
    for (qsizetype i = 0; i < cases.size(); ++i) {
        const QJsonObject testCase = cases.at(i).toObject();
        const QJsonObject js = fromJs.at(i).toObject();
        SCOPED_TRACE(testCase.value(QLatin1String("name")).toString().toStdString());
        const supabase::PostgrestFilterBuilder query = PostgrestCases::build(testCase);
        const supabase::HttpRequest request = query.request();
        const QJsonObject ours = PostgrestCases::describe(query);
        for (const char *field : {"method", "query"}) {
            EXPECT_EQ(ours.value(QLatin1String(field)).toString().toStdString(),
                      js.value(QLatin1String(field)).toString().toStdString());
        }
        // Compared as JSON objects: both sides must have the same header names with the same
        // values.
        EXPECT_EQ(ours.value(QLatin1String("headers")).toObject(),
                  js.value(QLatin1String("headers")).toObject());
        // An empty body on our side must meet a JSON null from the script. Otherwise both bodies
        // are compared as parsed values, so spacing in the text does not matter.
        if (request.body.isEmpty()) {
            EXPECT_TRUE(js.value(QLatin1String("body")).isNull());
        } else {
            EXPECT_EQ(QJsonDocument::fromJson(request.body).toVariant(),
                      js.value(QLatin1String("body")).toVariant());
        }
    }
}
