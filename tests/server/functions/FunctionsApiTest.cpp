/*
 * Exercises the /functions/v1/ endpoint end to end over HTTP. person() creates a signed-in test
 * user with a profile row holding a random handle. invoke() posts a compact JSON object with that
 * user's token, and field() reads one string member of the JSON answer. The tests chain these
 * calls: a friend request must be sent and accepted before a plimzet between the two users
 * succeeds, and refusals are checked as status and code pairs. The last test creates and drops
 * edge functions directly in the database to see which of them the endpoint serves.
 */
#include "TestDb.h"
#include "TestHttp.h"
#include "TestUsers.h"

#include <QElapsedTimer>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QThread>
#include <gtest/gtest.h>

namespace {

// A handle is "fn" followed by up to 11 decimal digits, because the 64-bit random value is reduced
// modulo 10^11. A fresh value for each person makes it unlikely that two runs sharing the database
// pick the same handle.
QString randomHandle() {
    return QStringLiteral("fn") + QString::number(QRandomGenerator::system()->generate64() % 100000000000ULL);
}

struct Person {
    TestUser user;
    QString handle;
};

// Each call creates a new user with a unique email and inserts its profile row directly. The
// display name is the constant 'F', and the id and handle are bound as UTF-8 parameters $1 and $2.
Person person() {
    Person p{createTestUser(uniqueEmail(QStringLiteral("functions"))), randomHandle()};
    TestDb().query("insert into public.profiles (id, handle, display_name) values ($1, $2, 'F')",
                   {p.user.id.toUtf8(), p.handle.toUtf8()});
    return p;
}

// Adds a JSON content type to the API headers built from the token. An empty token is passed to
// apiHeaders as it is, which the Refusals test uses for an unsigned call.
TestHttpResponse invoke(const QByteArray &name, const QJsonObject &body, const QByteArray &token) {
    TestHeaders headers = apiHeaders(token);
    headers.append({QByteArray("Content-Type"), QByteArray("application/json")});
    return testHttp("POST", "/functions/v1/" + name, headers,
                    QJsonDocument(body).toJson(QJsonDocument::Compact));
}

// Gives an empty string when the answer is not an object, the key is absent, or its value is not a
// string, so the isEmpty checks below catch any of these.
QString field(const TestHttpResponse &response, const char *key) {
    return response.json().object().value(QLatin1String(key)).toString();
}

// The whole road from a request to a plimzet, through HTTP, as the app takes it.
TEST(FunctionsApiTest, RequestAcceptAndSend) {
    const Person alice = person(), bob = person();
    const TestHttpResponse sent =
        invoke("send-friend-request", {{"to_handle", bob.handle.toUpper()}}, alice.user.accessToken);
    ASSERT_EQ(sent.status, 200) << sent.body.constData();
    EXPECT_TRUE(sent.header("content-type").startsWith("application/json"));
    const QString requestId = field(sent, "id");
    EXPECT_FALSE(requestId.isEmpty());

    // Only the receiver, bob, answers the request, using the id the send returned.
    const TestHttpResponse accepted = invoke(
        "respond-friend-request", {{"request_id", requestId}, {"action", "accept"}}, bob.user.accessToken);
    ASSERT_EQ(accepted.status, 200) << accepted.body.constData();

    const QJsonObject settings{{"intensity", "medium"}, {"duration", "brief"}, {"style", "rise"}};
    // Sent only after the request was accepted; the Refusals test shows the same call to a
    // non-friend answering 403.
    const TestHttpResponse plimzet =
        invoke("send-plimzet", {{"to_user_id", bob.user.id}, {"emoji", "🎉"}, {"settings", settings}},
               alice.user.accessToken);
    ASSERT_EQ(plimzet.status, 200) << plimzet.body.constData();
    EXPECT_FALSE(field(plimzet, "id").isEmpty());
    EXPECT_FALSE(field(plimzet, "created_at").isEmpty());
    // Reads the row back by its returned id to check that the emoji was stored unchanged through
    // JSON and the database.
    EXPECT_EQ(
        TestDb().scalar("select emoji from public.plimzets where id = $1", {field(plimzet, "id").toUtf8()}),
        "🎉");
}

// Every refusal is a non-2xx status with {"code","message"}, and never a relay error.
TEST(FunctionsApiTest, Refusals) {
    const Person alice = person(), bob = person(), carol = person();
    // This first request turns the first case below into a duplicate, which must answer 409.
    ASSERT_EQ(invoke("send-friend-request", {{"to_handle", bob.handle}}, alice.user.accessToken).status, 200);
    // An exp of 1000 seconds after the epoch lies long in the past, so this token is signed but
    // expired.
    const QByteArray expired =
        signTestToken(QJsonObject{{"sub", alice.user.id}, {"role", "authenticated"}, {"exp", 1000}});
    const QJsonObject settings{{"intensity", "medium"}, {"duration", "brief"}};
    // Each case is one endpoint, body and token, with the status and code its refusal must carry.
    // A default-constructed token means no sign-in.
    const struct {
        const char *name;
        QJsonObject body;
        QByteArray token;
        int status;
        const char *code;
    } cases[] = {
        {"send-friend-request",
         {{"to_handle", bob.handle}},
         alice.user.accessToken,
         409,
         "already_requested"},
        {"send-friend-request", {{"to_handle", alice.handle}}, alice.user.accessToken, 400, "self_request"},
        {"send-friend-request",
         {{"to_handle", "nobody_by_that_name"}},
         alice.user.accessToken,
         404,
         "user_not_found"},
        {"send-friend-request", {}, alice.user.accessToken, 400, "missing_target"},
        {"send-plimzet",
         {{"to_user_id", carol.user.id}, {"emoji", "🎉"}, {"settings", settings}},
         alice.user.accessToken,
         403,
         "not_friends"},
        {"send-plimzet",
         {{"to_user_id", carol.user.id}, {"emoji", "🎉"}, {"settings", settings}},
         {},
         401,
         "not_signed_in"},
        {"send-plimzet", {{"to_user_id", carol.user.id}}, expired, 401, "not_signed_in"},
        {"send-plimzet", {}, "not.a.token", 401, "not_signed_in"},
        {"no-such-function", {}, alice.user.accessToken, 404, "NOT_FOUND"},
    };
    // EXPECT rather than ASSERT lets every case run after a failure, and each message names the
    // function and shows the body.
    for (const auto &c : cases) {
        const TestHttpResponse response = invoke(c.name, c.body, c.token);
        EXPECT_EQ(response.status, c.status) << c.name << " " << response.body.constData();
        EXPECT_EQ(field(response, "code"), QString::fromUtf8(c.code))
            << c.name << " " << response.body.constData();
        EXPECT_FALSE(field(response, "message").isEmpty()) << c.name;
        EXPECT_TRUE(response.header("x-relay-error").isEmpty());
    }
}

TEST(FunctionsApiTest, BodiesThatAreNotJsonObjects) {
    const Person alice = person();
    // The three bodies are truncated JSON, a JSON array and no body at all; each must answer 400
    // with invalid_body.
    for (const QByteArray &body : {QByteArray("{\"to_handle\":"), QByteArray("[1]"), QByteArray()}) {
        // Builds the request by hand because invoke() serialises a JSON object, which could not
        // produce these bodies.
        TestHeaders headers = apiHeaders(alice.user.accessToken);
        headers.append({QByteArray("Content-Type"), QByteArray("application/json")});
        const TestHttpResponse response =
            testHttp("POST", "/functions/v1/send-friend-request", headers, body);
        EXPECT_EQ(response.status, 400) << body.constData();
        EXPECT_EQ(field(response, "code"), u"invalid_body");
    }
}

// The endpoint serves exactly the edge functions the database offers to signed-in callers: the
// helpers beside them are not endpoints, and a function added later is served without a restart.
TEST(FunctionsApiTest, FunctionsComeFromTheDatabase) {
    const Person alice = person();
    // Names that are not served: the helper functions beside the edge ones, and send_plimzet.
    // Endpoint names use hyphens where database names use underscores (echo-later below reaches
    // edge.echo_later), so the underscored name is refused.
    for (const char *name : {"text-field", "caller", "lock-pair", "befriend", "send_plimzet"}) {
        const TestHttpResponse response = invoke(name, {}, alice.user.accessToken);
        EXPECT_EQ(response.status, 404) << name << " " << response.body.constData();
        EXPECT_EQ(field(response, "code"), u"NOT_FOUND") << name;
    }

    TestDb db;
    db.query("create or replace function edge.echo_later(body jsonb) returns jsonb language sql "
             "as $$ select jsonb_build_object('echo', body->'say') $$");
    db.query("create or replace function edge.echo_hidden(body jsonb) returns jsonb language sql "
             "as $$ select body $$");
    // Revoking from public first leaves echo_hidden callable by no one without a grant, and only
    // echo_later is granted to authenticated. That grant is the only difference between the two
    // functions.
    db.query("revoke all on function edge.echo_later(jsonb), edge.echo_hidden(jsonb) from public");
    db.query("grant execute on function edge.echo_later(jsonb) to authenticated");
    TestHttpResponse echoed;
    QElapsedTimer waited;
    waited.start();
    do { // a miss reloads the list at most once a second
        echoed = invoke("echo-later", {{"say", "hi"}}, alice.user.accessToken);
    } while (echoed.status == 404 && waited.elapsed() < 5000 && (QThread::msleep(200), true));
    EXPECT_EQ(echoed.status, 200) << echoed.body.constData();
    EXPECT_EQ(field(echoed, "echo"), u"hi");
    // Existing in the schema is not enough: without the grant, echo-hidden still answers 404.
    EXPECT_EQ(invoke("echo-hidden", {}, alice.user.accessToken).status, 404);
    // Drops both functions so the next run starts from the same set of functions.
    db.query("drop function edge.echo_later(jsonb), edge.echo_hidden(jsonb)");
}

} // namespace
