/*
 * Checks FunctionsClient against FakeHttpPeer: the shape of the request it sends, how it sorts
 * failures into relay, HTTP and fetch errors, and which keys it sends as bearer tokens. Every test
 * goes through functionsAt, which builds the client and its HttpClient together.
 */
#include "supabase/functions/FunctionsClient.h"

#include "FakeHttpPeer.h"
#include "TestAwait.h"
#include "supabase/functions/FunctionsFetchError.h"
#include "supabase/functions/FunctionsHttpError.h"
#include "supabase/functions/FunctionsRelayError.h"

#include <QCoroTask>
#include <QJsonDocument>
#include <QTcpServer>
#include <gtest/gtest.h>

using namespace supabase;

namespace {

FunctionsClient functionsAt(const QUrl &base, const QString &key = QStringLiteral("anon-key")) {
    HttpOptions options;
    // Keys that isNewApiKey rejects are also sent as a bearer token. Keys it accepts go only in
    // the apikey header, as the last test checks.
    options.apiKeyAsBearer = !HttpClient::isNewApiKey(key);
    return FunctionsClient(base.resolved(QUrl(QStringLiteral("/functions/v1"))),
                           std::make_shared<HttpClient>(key, options));
}

} // namespace

TEST(FunctionsClient, PostsJsonAndReturnsTheAnswer) {
    FakeHttpPeer peer;
    // The reply's fields are, in order: status, headers, body.
    peer.enqueue(
        {200, {{"Content-Type", "application/json"}}, R"({"id":"p1","created_at":"2026-01-01T00:00:00Z"})"});
    const FunctionsClient functions = functionsAt(peer.url());
    QJsonObject body{{QStringLiteral("to_user_id"), QStringLiteral("u2")},
                     {QStringLiteral("emoji"), QStringLiteral("🎉")}};
    const FunctionResponse response = awaitTask(functions.invoke(QStringLiteral("send-plimzet"), body));
    EXPECT_EQ(response.json().object().value(QLatin1String("id")).toString(), QStringLiteral("p1"));

    ASSERT_EQ(peer.received().size(), 1);
    const auto &request = peer.received()[0];
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, "/functions/v1/send-plimzet");
    EXPECT_EQ(request.headers.value("Content-Type"), QByteArray("application/json"));
    EXPECT_EQ(request.headers.value("apikey"), QByteArray("anon-key"));
    // No token provider is set, so the Authorization header carries the anon key.
    EXPECT_EQ(request.headers.value("Authorization"), QByteArray("Bearer anon-key"));
    EXPECT_EQ(QJsonDocument::fromJson(request.body).object(), body);
}

TEST(FunctionsClient, ClassifiesFailuresAsTheOfficialClientsDo) {
    FakeHttpPeer peer;
    const FunctionsClient functions = functionsAt(peer.url());

    // A relay failure wins over the non-2xx status.
    peer.enqueue({502, {{"x-relay-error", "true"}}, "relay down"});
    try {
        awaitTask(functions.invoke(QStringLiteral("f"), {}));
        ADD_FAILURE() << "no error";
    } catch (const FunctionsRelayError &error) {
        EXPECT_STREQ(error.what(), "Relay Error invoking the Edge Function");
        EXPECT_EQ(error.status(), 502);
    }

    peer.enqueue({409,
                  {{"Content-Type", "application/json"}},
                  R"({"code":"already_friends","message":"You are already friends."})"});
    try {
        awaitTask(functions.invoke(QStringLiteral("f"), {}));
        ADD_FAILURE() << "no error";
    } catch (const FunctionsHttpError &error) {
        EXPECT_STREQ(error.what(), "Edge Function returned a non-2xx status code: 409");
        EXPECT_EQ(error.status(), 409);
        EXPECT_EQ(error.body(), R"({"code":"already_friends","message":"You are already friends."})");
    }

    // x-relay-error with another value is not a relay error.
    peer.enqueue({500, {{"x-relay-error", "false"}}, {}});
    // Only the value "true" counts as a relay error; with "false" the 500 is an ordinary HTTP
    // error.
    EXPECT_THROW(awaitTask(functions.invoke(QStringLiteral("f"), {})), FunctionsHttpError);

    // The network stack retries a connection closed before any answer, so hang up on each try.
    for (int attempt = 0; attempt < 4; ++attempt) {
        // This aggregate sets status 0, empty headers and body, and hangUp true. hangUp makes the
        // peer abort without sending anything.
        peer.enqueue({{}, {}, {}, true});
    }
    EXPECT_THROW(awaitTask(functions.invoke(QStringLiteral("f"), {})), FunctionsFetchError);
}

TEST(FunctionsClient, NothingListeningIsAFetchError) {
    // The port is reserved and then closed straight away, so the URL points at a port where
    // nothing is listening and the connection is refused.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const QUrl url(QStringLiteral("http://127.0.0.1:%1").arg(probe.serverPort()));
    probe.close();
    const FunctionsClient functions = functionsAt(url);
    try {
        awaitTask(functions.invoke(QStringLiteral("f"), {}));
        ADD_FAILURE() << "no error";
    } catch (const FunctionsFetchError &error) {
        EXPECT_STREQ(error.what(), "Failed to send a request to the Edge Function");
        // Besides the fixed message, the fetch error carries a non-empty transport detail.
        EXPECT_FALSE(error.detail().isEmpty());
    }
}

TEST(FunctionsClient, NewFormatKeyIsNeverSentAsBearer) {
    FakeHttpPeer peer;
    const FunctionsClient functions = functionsAt(peer.url(), QStringLiteral("sb_publishable_abc"));
    // The peer's queue is empty, so it answers with the default 200 and the invoke succeeds.
    awaitTask(functions.invoke(QStringLiteral("f"), {}));
    ASSERT_EQ(peer.received().size(), 1);
    EXPECT_FALSE(peer.received()[0].headers.contains("Authorization"));
    EXPECT_EQ(peer.received()[0].headers.value("apikey"), QByteArray("sb_publishable_abc"));
}
