#include "http/Router.h"

#include "TestAwait.h"

#include <QCoroTask>
#include <gtest/gtest.h>

using namespace plimzet::server;

namespace {

HttpHandler answer(const char *name) {
    return
        [name](const HttpRequest &) -> QCoro::Task<HttpResponse> { co_return HttpResponse::text(200, name); };
}

struct Case {
    const char *method;
    const char *path;
    int status;          // 200 when a handler is found
    const char *handler; // which one, or the refusal's Allow header for 405
};

class RouterTest : public ::testing::TestWithParam<Case> {
protected:
    static Router makeRouter() {
        Router router;
        router.addPrefix("*", QStringLiteral("/rest/v1/"), answer("rest"));
        router.addPrefix("POST", QStringLiteral("/functions/v1/"), answer("functions"));
        router.add("GET", QStringLiteral("/auth/v1/user"), answer("user"));
        router.add("PUT", QStringLiteral("/auth/v1/user"), answer("user-put"));
        router.addPrefix("GET", QStringLiteral("/auth/v1/"), answer("auth-any"));
        router.addPrefix("GET", QStringLiteral("/auth/v1/idp/"), answer("idp"));
        return router;
    }
};

TEST_P(RouterTest, ChoosesTheMostSpecificRouteOrRefuses) {
    const Case &c = GetParam();
    const Router router = makeRouter();
    HttpRequest request;
    request.method = c.method;
    request.path = QString::fromUtf8(c.path);
    const HttpResponse response = awaitTask(router.dispatch(request));
    EXPECT_EQ(response.status, c.status);
    if (c.status == 200) {
        EXPECT_EQ(response.body, QByteArray(c.handler));
    } else if (c.status == 405) {
        QByteArray allow;
        for (const auto &[name, value] : response.headers) {
            if (name == "Allow")
                allow = value;
        }
        EXPECT_EQ(allow, QByteArray(c.handler));
    }
    if (c.status != 200) {
        EXPECT_TRUE(response.body.contains("\"message\"")) << response.body.constData();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Routes, RouterTest,
    ::testing::Values(Case{"GET", "/rest/v1/profiles", 200, "rest"}, // "*" matches any method
                      Case{"DELETE", "/rest/v1/profiles", 200, "rest"},
                      Case{"GET", "/rest/v1", 404, ""},          // the prefix needs its slash
                      Case{"GET", "/auth/v1/user", 200, "user"}, // exact beats prefix
                      Case{"PUT", "/auth/v1/user", 200, "user-put"},
                      Case{"GET", "/auth/v1/idp/apple", 200, "idp"}, // longer prefix wins
                      Case{"GET", "/auth/v1/settings", 200, "auth-any"},
                      Case{"HEAD", "/auth/v1/settings", 200, "auth-any"}, // HEAD served by GET
                      Case{"POST", "/auth/v1/user", 405, "GET, PUT"},     // known path, other method
                      Case{"GET", "/functions/v1/send-plimzet", 405, "POST"},
                      Case{"GET", "/nowhere", 404, ""}));

} // namespace
