#include "metrics/Metrics.h"

#include <gtest/gtest.h>

using namespace plimzet::server;

namespace {

// Buckets are cumulative and end in +Inf equal to _count; requests are split by status while the
// latency is per route.
TEST(MetricsTest, HistogramBucketsAreCumulativeAndCountsSplitByStatus) {
    Metrics metrics;
    metrics.recordRequest("GET", QStringLiteral("/rest/v1/*"), 200, 0.002);
    metrics.recordRequest("GET", QStringLiteral("/rest/v1/*"), 200, 0.3);
    metrics.recordRequest("GET", QStringLiteral("/rest/v1/*"), 404, 7.0);
    const QByteArray text = metrics.render();
    const QByteArray labels = R"(method="GET",route="/rest/v1/*")";
    EXPECT_TRUE(text.contains("plimzet_http_requests_total{" + labels + R"(,status="200"} 2)" + "\n"))
        << text.constData();
    EXPECT_TRUE(text.contains("plimzet_http_requests_total{" + labels + R"(,status="404"} 1)" + "\n"));
    const QByteArray bucket = "plimzet_http_request_duration_seconds_bucket{" + labels;
    EXPECT_TRUE(text.contains(bucket + R"(,le="0.001"} 0)" + "\n"));
    EXPECT_TRUE(text.contains(bucket + R"(,le="0.0025"} 1)" + "\n"));
    EXPECT_TRUE(text.contains(bucket + R"(,le="0.5"} 2)" + "\n"));
    EXPECT_TRUE(text.contains(bucket + R"(,le="2.5"} 2)" + "\n"));
    EXPECT_TRUE(text.contains(bucket + R"(,le="+Inf"} 3)" + "\n"));
    EXPECT_TRUE(text.contains("plimzet_http_request_duration_seconds_count{" + labels + "} 3\n"));
    EXPECT_TRUE(text.contains("plimzet_http_request_duration_seconds_sum{" + labels + "} 7.302"));
}

// Invented methods share one series, so a client cannot grow the registry without bound.
TEST(MetricsTest, UnknownMethodsShareOneSeries) {
    Metrics metrics;
    for (int i = 0; i < 50; ++i)
        metrics.recordRequest("X" + QByteArray::number(i), QStringLiteral("none"), 405, 0);
    const QByteArray text = metrics.render();
    EXPECT_TRUE(text.contains(R"(plimzet_http_requests_total{method="other",route="none",status="405"} 50)"))
        << text.constData();
    EXPECT_FALSE(text.contains("X1"));
}

// A label value cannot end the quoted string or the line early.
TEST(MetricsTest, LabelValuesAreEscaped) {
    EXPECT_EQ(Metrics::label("route", "a\"b\\c\nd").toStdString(), R"(route="a\"b\\c\nd")");
}

// Sampled families are read at every scrape, with their HELP and TYPE lines.
TEST(MetricsTest, SampledFamiliesAreReadWhenRendered) {
    Metrics metrics;
    int open = 3;
    metrics.addSampled("x_open", "Open things.", Metrics::Type::Gauge, [&] { return double(open); });
    metrics.addSampled("x_errors_total", "Errors.", Metrics::Type::Counter, [] {
        return QList<Metrics::Sample>{{Metrics::label("class", "23"), 2}};
    });
    EXPECT_TRUE(metrics.render().contains("# TYPE x_open gauge\nx_open 3\n"));
    open = 5;
    const QByteArray text = metrics.render();
    EXPECT_TRUE(text.contains("x_open 5\n"));
    EXPECT_TRUE(text.contains("# HELP x_errors_total Errors.\n# TYPE x_errors_total counter\n"
                              "x_errors_total{class=\"23\"} 2\n"));
}

} // namespace
