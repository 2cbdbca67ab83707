/*
 * Checks HttpClient against FakeHttpPeer: which default headers it adds and when a request's own
 * headers win, that HTTP error statuses come back as ordinary responses, and that timeouts or
 * bodies cut short raise NetworkError. Every request is a bare GET built by get().
 */
#include "supabase/http/HttpClient.h"

#include "FakeHttpPeer.h"
#include "TestAwait.h"
#include "supabase/NetworkError.h"
#include "supabase/Version.h"

#include <QCoroTask>
#include <gtest/gtest.h>

using namespace supabase;

namespace {

// Only the URL is set, so method, headers and body keep HttpRequest's defaults.
HttpRequest get(const QUrl &url) {
    HttpRequest request;
    request.url = url;
    return request;
}

} // namespace

TEST(HttpClient, AddsKeyTokenAndClientInfoUnlessTheRequestSetsThem) {
    FakeHttpPeer peer;
    HttpClient http(QStringLiteral("anon-key"));
    std::optional<QString> token;
    // The provider reads token by reference on each send, so changing token between sends changes
    // the next request's header.
    http.setAccessTokenProvider([&token]() -> QCoro::Task<std::optional<QString>> { co_return token; });

    // With the token still empty, Authorization falls back to the API key, as the first recorded
    // request shows.
    awaitTask(http.send(get(peer.url())));
    token = QStringLiteral("user-jwt");
    awaitTask(http.send(get(peer.url())));
    HttpRequest own = get(peer.url());
    own.headers.set("Authorization", "Bearer explicit");
    // A request that sets Authorization itself keeps it; the provider's token does not replace it.
    awaitTask(http.send(own));

    ASSERT_EQ(peer.received().size(), 3);
    EXPECT_EQ(peer.received()[0].headers.value("apikey"), QByteArray("anon-key"));
    EXPECT_EQ(peer.received()[0].headers.value("X-Client-Info"), QByteArray(kClientInfo));
    EXPECT_EQ(peer.received()[0].headers.value("Authorization"), QByteArray("Bearer anon-key"));
    EXPECT_EQ(peer.received()[1].headers.value("Authorization"), QByteArray("Bearer user-jwt"));
    EXPECT_EQ(peer.received()[2].headers.value("Authorization"), QByteArray("Bearer explicit"));
}

TEST(HttpClient, ErrorStatusesAreResponsesNotExceptions) {
    FakeHttpPeer peer;
    peer.enqueue({404, {{"X-Test", "a"}}, "missing"});
    HttpClient http(QStringLiteral("k"));
    const HttpResponse response = awaitTask(http.send(get(peer.url())));
    EXPECT_EQ(response.status, 404);
    EXPECT_EQ(response.body, "missing");
    EXPECT_EQ(response.headers.value("x-test"), QByteArray("a"));
}

TEST(HttpClient, SilentServerTimesOutWithNetworkError) {
    FakeHttpPeer peer;
    FakeHttpPeer::Reply silent;
    silent.silent = true;
    peer.enqueue(silent);
    HttpOptions options;
    // The 300 ms timeout is the client's only way out, because a silent peer never answers or
    // closes.
    options.timeout = std::chrono::milliseconds(300);
    HttpClient http(QStringLiteral("k"), options);
    try {
        awaitTask(http.send(get(peer.url())));
        ADD_FAILURE() << "no error";
    } catch (const NetworkError &error) {
        EXPECT_TRUE(error.message().contains(QLatin1String("timed out"))) << error.what();
    }
}

// A status line and headers that arrived do not make a response when the body is cut short.
TEST(HttpClient, TransportFailuresAfterTheStatusLineAreNetworkErrors) {
    struct Case {
        const char *name;
        bool stall;
        const char *messagePart;
    };
    // The first case's empty messagePart is contained in every message, so it checks only that a
    // NetworkError is thrown. The stalled case must mention a timeout.
    const Case cases[] = {
        {"connection closed mid-body", false, ""},
        {"transfer stalls mid-body", true, "timed out"},
    };
    for (const Case &testCase : cases) {
        SCOPED_TRACE(testCase.name);
        FakeHttpPeer peer;
        FakeHttpPeer::Reply cut{200, {{"Content-Type", "application/json"}}, R"([{"id":1},{"id":2}])"};
        // The body is 19 bytes; cutting it at 9 sends only [{"id":1} while Content-Length still
        // says 19.
        cut.truncateBodyAt = 9;
        cut.stallMidBody = testCase.stall;
        peer.enqueue(cut);
        HttpOptions options;
        options.timeout = std::chrono::milliseconds(300);
        HttpClient http(QStringLiteral("k"), options);
        try {
            const HttpResponse response = awaitTask(http.send(get(peer.url())));
            ADD_FAILURE() << "answered " << response.status << " with " << response.body.toStdString();
        } catch (const NetworkError &error) {
            EXPECT_TRUE(error.message().contains(QLatin1String(testCase.messagePart))) << error.what();
        }
    }
}
