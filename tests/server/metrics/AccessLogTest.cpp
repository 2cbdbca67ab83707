#include "metrics/AccessLog.h"

#include <gtest/gtest.h>

using namespace plimzet::server;

namespace {

struct Case {
    const char *name;
    HttpServer::Exchange exchange;
    QByteArray line;
};

// Query values never reach the log, and nothing in a decoded path can break the line.
TEST(AccessLogTest, LineFormat) {
    const Case cases[] = {
        {"plain", {"GET", QStringLiteral("/health"), {}, {}, 200, 0.00123}, "GET /health 200 1.2 ms"},
        {"query names only",
         {"GET",
          QStringLiteral("/rest/v1/plimzets"),
          "select=id,sent_at&receiver_id=eq.42&order",
          {},
          200,
          0.01},
         "GET /rest/v1/plimzets?select&receiver_id&order 200 10.0 ms"},
        {"token in the query",
         {"GET", QStringLiteral("/auth/v1/callback"), "code=secret", {}, 302, 0},
         "GET /auth/v1/callback?code 302 0.0 ms"},
        {"control characters and spaces in the path",
         {"POST", QStringLiteral("/rest/v1/a b\nGET /forged 200"), {}, {}, 404, 0.5},
         "POST /rest/v1/a%20b%0AGET%20/forged%20200 404 500.0 ms"},
        {"refused before a head was read", {{}, {}, {}, {}, 431, 0}, "- - 431 0.0 ms"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(AccessLog::line(c.exchange).toStdString(), c.line.toStdString()) << c.name;
}

} // namespace
