/*
 * Runs a server of the test's own and checks what it reports about itself. Each scrape of /metrics
 * is parsed into a map from series key to value. One scrape is taken before a handful of requests
 * and one after, and the differences are compared with what those requests should add. While each
 * test runs, a message handler installed in SetUp collects the lines of the access-log category
 * into a shared list, which the test reads at the end under the same mutex. TearDown puts the
 * previous handler back.
 */
#include "OwnServerConfig.h"
#include "Server.h"
#include "TestAwait.h"
#include "TestBackend.h"
#include "TestHttp.h"
#include "TestServe.h"
#include "TestUsers.h"

#include <QMap>
#include <QMutex>
#include <QRegularExpression>
#include <QWebSocket>
#include <gtest/gtest.h>

using namespace plimzet::server;
using namespace std::chrono_literals;

namespace {

// Guards accessLines, because Qt may call the message handler from whichever thread logs,
// including the server's own threads.
QMutex logMutex;
QList<QByteArray> accessLines;

// Keeps only messages of the access category and drops everything else, including warnings and the
// test's own output, without passing them on to the previous handler.
void captureAccessLog(QtMsgType, const QMessageLogContext &context, const QString &message) {
    if (context.category && qstrcmp(context.category, "plimzet.server.access") == 0) {
        const QMutexLocker lock(&logMutex);
        accessLines.append(message.toUtf8());
    }
}

// Every sample line of an exposition, by series (name and labels as written); a line that is neither
// a comment nor a well-formed sample fails the test.
QMap<QByteArray, double> parseExposition(const QByteArray &text) {
    // Only HELP and TYPE comments with a well-formed metric name are skipped here; any other line
    // starting with # falls through to the sample pattern and fails the test.
    static const QRegularExpression comment(QStringLiteral(R"(^# (HELP|TYPE) [a-zA-Z_:][a-zA-Z0-9_:]* .+$)"));
    // Capture 1 is the whole series key, the name plus the brace block exactly as written, so
    // label order and quoting must match the strings the test looks up; capture 5 is the value.
    // For example, the line `a{b="c"} 2` gives the key `a{b="c"}` and the value 2.
    static const QRegularExpression sample(QStringLiteral(
        R"(^([a-zA-Z_:][a-zA-Z0-9_:]*(\{([a-zA-Z_][a-zA-Z0-9_]*="([^"\\\n]|\\.)*",?)*\})?) ([-+0-9.eE]+|\+Inf|NaN)$)"));
    QMap<QByteArray, double> samples;
    for (const QByteArray &line : text.split('\n')) {
        if (line.isEmpty())
            continue;
        const QString string = QString::fromUtf8(line);
        if (comment.match(string).hasMatch())
            continue;
        const QRegularExpressionMatch match = sample.match(string);
        EXPECT_TRUE(match.hasMatch()) << "not an exposition line: " << line.constData();
        if (match.hasMatch())
            samples.insert(match.captured(1).toUtf8(), match.captured(5).toDouble());
    }
    return samples;
}

class ServerMetricsTest : public ::testing::Test {
protected:
    void SetUp() override {
        config = ownServerConfig();
        server = std::make_unique<Server>(config);
        awaitTask(server->start(), 60s);
        port = server->port();
        previousHandler = qInstallMessageHandler(captureAccessLog);
    }
    void TearDown() override { qInstallMessageHandler(previousHandler); }

    TestHttpResponse get(const QByteArray &path, const TestHeaders &headers = {}) {
        return serveWhile([&] { return testHttp("GET", path, headers, {}, port); });
    }
    // Each scrape is itself a GET /metrics and so counts in the next scrape, which is why the
    // /metrics series is expected to move by exactly one between before and after.
    QMap<QByteArray, double> scrape() {
        const TestHttpResponse answer = get("/metrics");
        EXPECT_EQ(answer.status, 200);
        EXPECT_TRUE(answer.header("content-type").startsWith("text/plain; version=0.0.4"));
        return parseExposition(answer.body);
    }

    ServerConfig config;
    std::unique_ptr<Server> server;
    quint16 port = 0;
    // Stays null until SetUp installs the capture handler; reinstalling null in TearDown restores
    // Qt's default handler.
    QtMessageHandler previousHandler = nullptr;
};

// Requests are counted under their route pattern and status, the histogram agrees with the
// counters, the gauges see an open WebSocket, a failed statement is counted, and each request
// leaves one access line without its query values.
TEST_F(ServerMetricsTest, CountersHistogramsGaugesAndTheAccessLog) {
    const TestUser user = createTestUser(uniqueEmail(QStringLiteral("metrics")));
    const QMap<QByteArray, double> before = scrape();
    // Sums every plimzet_db_errors_total series whatever its labels, so the check below does not
    // depend on how failures are labelled.
    auto errors = [](const QMap<QByteArray, double> &samples) {
        double sum = 0;
        for (auto it = samples.begin(); it != samples.end(); ++it)
            sum += it.key().startsWith("plimzet_db_errors_total") ? it.value() : 0;
        return sum;
    };

    QWebSocket socket;
    socket.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/realtime/v1/websocket?apikey=%2&vsn=2.0.0")
                         .arg(port)
                         .arg(QString::fromUtf8(config.anonKey()))));
    ASSERT_TRUE(serveUntil([&] { return socket.state() == QAbstractSocket::ConnectedState; }, 10s));

    const TestHeaders headers = {{"apikey", config.anonKey()},
                                 {"authorization", "Bearer " + user.accessToken}};
    EXPECT_EQ(get("/health").status, 200);
    EXPECT_EQ(get("/rest/v1/plimzets?select=id&from_user=eq." + user.id.toUtf8(), headers).status, 200);
    EXPECT_EQ(get("/rest/v1/plimzets?select=id&from_user=eq.not-a-uuid", headers).status, 400);
    EXPECT_EQ(get("/no/such/route").status, 404);
    const QMap<QByteArray, double> after = scrape();

    // QMap::value returns 0 for a missing key, so a series that first appears after the requests
    // counts as having moved by its full value.
    auto moved = [&](const QByteArray &series) { return after.value(series) - before.value(series); };
    EXPECT_EQ(moved(R"(plimzet_http_requests_total{method="GET",route="/health",status="200"})"), 1);
    EXPECT_EQ(moved(R"(plimzet_http_requests_total{method="GET",route="/rest/v1/*",status="200"})"), 1);
    EXPECT_EQ(moved(R"(plimzet_http_requests_total{method="GET",route="/rest/v1/*",status="400"})"), 1);
    EXPECT_EQ(moved(R"(plimzet_http_requests_total{method="GET",route="none",status="404"})"), 1);
    EXPECT_EQ(moved(R"(plimzet_http_requests_total{method="GET",route="/metrics",status="200"})"), 1);
    EXPECT_GT(errors(after), errors(before)) << "the invalid uuid failed in the database";

    const QByteArray rest = R"(method="GET",route="/rest/v1/*")";
    // The duration series carry method and route but no status, so the 200 and the 400 REST
    // requests land in one count of 2.
    const double count = after.value("plimzet_http_request_duration_seconds_count{" + rest + "}");
    EXPECT_EQ(count, 2);
    // The le="+Inf" bucket is cumulative over every observation, so it must equal the count.
    EXPECT_EQ(after.value("plimzet_http_request_duration_seconds_bucket{" + rest + R"(,le="+Inf"})"), count);
    double previous = 0;
    // Buckets are cumulative, so each upper bound must hold at least as many requests as the one
    // below it; a missing bucket stops the test at the ASSERT.
    for (const char *le :
         {"0.001", "0.0025", "0.005", "0.01", "0.025", "0.05", "0.1", "0.25", "0.5", "1", "2.5"}) {
        const QByteArray series =
            "plimzet_http_request_duration_seconds_bucket{" + rest + ",le=\"" + le + "\"}";
        ASSERT_TRUE(after.contains(series)) << series.constData();
        EXPECT_GE(after.value(series), previous) << series.constData();
        previous = after.value(series);
    }
    EXPECT_GT(after.value("plimzet_http_request_duration_seconds_sum{" + rest + "}"), 0);

    EXPECT_EQ(after.value("plimzet_realtime_websockets_open"), 1);
    EXPECT_GE(after.value("plimzet_http_connections_open"), 2); // the WebSocket and the scrape
    EXPECT_EQ(after.value(R"(plimzet_db_pool_connections{state="open"})"), 2);
    EXPECT_TRUE(after.contains("plimzet_db_pool_waits_total"));
    EXPECT_TRUE(after.contains("plimzet_realtime_channels"));
    EXPECT_TRUE(after.contains("plimzet_realtime_deliveries_total"));

    // Held while reading accessLines so that a line logged by a server thread meanwhile cannot
    // change the list during iteration.
    const QMutexLocker lock(&logMutex);
    // The pattern expects the query's parameter names without their values:
    // select=id&from_user=eq.… shows as select&from_user. The duration has one decimal. The 200
    // limits the match to the valid request, which must appear exactly once.
    static const QRegularExpression restLine(
        QStringLiteral(R"(^GET /rest/v1/plimzets\?select&from_user 200 [0-9]+\.[0-9] ms$)"));
    EXPECT_EQ(std::count_if(
                  accessLines.begin(), accessLines.end(),
                  [](const QByteArray &line) { return restLine.match(QString::fromUtf8(line)).hasMatch(); }),
              1);
    EXPECT_TRUE(accessLines.contains("GET /no/such/route 404 0.0 ms") ||
                std::any_of(accessLines.begin(), accessLines.end(), [](const QByteArray &line) {
                    return line.startsWith("GET /no/such/route 404 ");
                }));
    // No access line may contain "eq.", so neither the user's id nor the invalid text passed as a
    // filter reaches the log.
    for (const QByteArray &line : std::as_const(accessLines))
        EXPECT_FALSE(line.contains("eq.")) << line.constData();
}

} // namespace
