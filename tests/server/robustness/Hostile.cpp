/*
 * Shared helpers for the robustness tests. They provide gtest assertion results that check a body
 * has exactly the error shape of the REST, auth or function layer, and a probe that the server
 * still answers. They also create users with profiles and build a list of forged or altered bearer
 * tokens. Tokens are put together by hand from base64url parts, so header, payload and signature
 * can each be varied on their own. The header helpers build on apiHeaders and on the anon key from
 * TestBackend.
 */
#include "Hostile.h"

#include "TestBackend.h"
#include "TestDb.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageAuthenticationCode>
#include <QRandomGenerator>

namespace Hostile {

namespace {

// JWT parts are unpadded base64url, so both flags are needed for the tokens built here to be
// well-formed.
QByteArray base64Url(const QByteArray &bytes) {
    return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

// Compact output, with no whitespace, because it goes straight into a token payload.
QByteArray json(const QJsonObject &object) {
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// Encodes the header and the claims, joins them with a dot, and appends the HMAC-SHA256 of exactly
// that text under the secret as the third part. Given the wrong secret, it yields a well-formed
// token whose signature does not verify.
QByteArray signedWith(const QByteArray &secret, const QJsonObject &claims) {
    const QByteArray input = base64Url(R"({"alg":"HS256","typ":"JWT"})") + '.' + base64Url(json(claims));
    return input + '.' +
           base64Url(QMessageAuthenticationCode::hash(input, secret, QCryptographicHash::Sha256));
}

// Turns a boolean check into a gtest result and adds the status and up to 400 bytes of body on
// failure.
testing::AssertionResult describe(bool ok, const TestHttpResponse &response, const char *what) {
    if (ok)
        return testing::AssertionSuccess();
    return testing::AssertionFailure()
           << "not " << what << ": " << response.status << ' ' << response.body.left(400).constData();
}

} // namespace

// Exactly four keys, so any extra field fails. Code must be a string, though it may be empty, and
// message must not be empty; the content type must be JSON.
testing::AssertionResult isRestError(const TestHttpResponse &response) {
    const QJsonObject body = response.json().object();
    const bool ok = body.size() == 4 && body.value("code").isString() &&
                    !body.value("message").toString().isEmpty() && body.contains("details") &&
                    body.contains("hint") && response.header("content-type").startsWith("application/json");
    return describe(ok, response, "a PostgREST error");
}

// Two shapes pass, each with exactly two non-empty fields: code and message, or error and
// error_description. A body carrying both pairs has four keys and fails.
testing::AssertionResult isAuthError(const TestHttpResponse &response) {
    const QJsonObject body = response.json().object();
    const bool current = body.size() == 2 && !body.value("code").toString().isEmpty() &&
                         !body.value("message").toString().isEmpty();
    const bool oauth = body.size() == 2 && !body.value("error").toString().isEmpty() &&
                       !body.value("error_description").toString().isEmpty();
    return describe(current || oauth, response, "an auth error");
}

// Here code is numeric and must equal the HTTP status. Unlike the other checks, extra keys are
// allowed.
testing::AssertionResult isLegacyAuthError(const TestHttpResponse &response) {
    const QJsonObject body = response.json().object();
    const bool ok = body.value("code").toInt() == response.status &&
                    !body.value("error_code").toString().isEmpty() && !body.value("msg").toString().isEmpty();
    return describe(ok, response, "a legacy auth error");
}

// Besides exactly two non-empty fields, the x-relay-error header must be absent or empty.
testing::AssertionResult isFunctionError(const TestHttpResponse &response) {
    const QJsonObject body = response.json().object();
    const bool ok = body.size() == 2 && !body.value("code").toString().isEmpty() &&
                    !body.value("message").toString().isEmpty() && response.header("x-relay-error").isEmpty();
    return describe(ok, response, "a function error");
}

// /health must give 200, and a service-key read of one profile id must give 200 with a JSON array,
// so a server that is up but cannot read the table also fails. An exception from testHttp becomes
// a failure result instead of ending the test.
testing::AssertionResult serverAnswers() {
    try {
        const TestHttpResponse health = testHttp("GET", "/health");
        if (health.status != 200)
            return testing::AssertionFailure() << "health answered " << health.status;
        const TestHttpResponse read =
            testHttp("GET", "/rest/v1/profiles?select=id&limit=1", apiHeaders(TestBackend::serviceKey()));
        if (read.status != 200 || !read.json().isArray())
            return testing::AssertionFailure()
                   << "a read answered " << read.status << ' ' << read.body.left(200).constData();
    } catch (const std::exception &error) {
        return testing::AssertionFailure() << "the server does not answer: " << error.what();
    }
    return testing::AssertionSuccess();
}

// The handle is the first six characters of the prefix plus a random number below 100,000,000,000;
// for example, "fra" and 4821 give "fra4821". The profile row is inserted directly so that
// functions can find the user by handle.
Person person(const QString &prefix) {
    Person p{createTestUser(uniqueEmail(prefix)),
             prefix.left(6) + QString::number(QRandomGenerator::system()->generate64() % 100000000000ULL)};
    TestDb().query("insert into public.profiles (id, handle, display_name) values ($1, $2, 'Robust')",
                   {p.user.id.toUtf8(), p.handle.toUtf8()});
    return p;
}

QList<BadToken> badTokens(const TestUser &user) {
    // The claims are valid for an hour. Each variant copies them and changes one claim, so a
    // refusal points at that claim.
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    const QJsonObject claims{{"sub", user.id},         {"role", "authenticated"},
                             {"aud", "authenticated"}, {"session_id", user.sessionId},
                             {"exp", now + 3600},      {"iat", now}};
    QJsonObject expired = claims, roleless = claims, superuser = claims, stranger = claims;
    expired["exp"] = now - 60;
    roleless.remove("role");
    superuser["role"] = "postgres";
    stranger["role"] = "no_such_role";
    // Has no sub or aud, only the service_role role. Signed with the wrong secret, it checks that
    // a forged service token is refused.
    const QJsonObject service{{"iss", "supabase-demo"}, {"role", "service_role"}, {"exp", now + 3600}};
    const QByteArray unsigned_ =
        base64Url(R"({"alg":"none","typ":"JWT"})") + '.' + base64Url(json(claims)) + '.';
    const QByteArray wrongSecret = "not-the-server-secret-0123456789-abcdefghij";
    // verifiable is true only for tokens signed by signTestToken whose claims differ in role
    // alone; callers expect those to authenticate on /user. "alg none with the real signature"
    // reuses the third part of the user's real token, which was computed over a different header.
    // The other entries are unsigned, wrongly signed, expired or malformed.
    return {
        {"no token", {}, false},
        {"garbage", "garbage", false},
        {"three empty parts", "..", false},
        {"alg none", unsigned_, false},
        {"alg none with the real signature",
         base64Url(R"({"alg":"none","typ":"JWT"})") + '.' + base64Url(json(claims)) + '.' +
             user.accessToken.split('.').value(2),
         false},
        {"wrong secret", signedWith(wrongSecret, claims), false},
        {"expired", signTestToken(expired), false},
        {"no role", signTestToken(roleless), true},
        {"role postgres", signTestToken(superuser), true},
        {"a role that does not exist", signTestToken(stranger), true},
        {"service_role forged with a wrong key", signedWith(wrongSecret, service), false},
        {"payload not an object",
         base64Url(R"({"alg":"HS256"})") + '.' + base64Url("[1,2]") + '.' + base64Url("x"), false},
        {"payload not base64", "eyJhbGciOiJIUzI1NiJ9.%%%.abc", false},
    };
}

// to_regclass gives null rather than an error for a missing relation. The boolean comes back as
// text, so it is compared with "t".
bool tableExists(const QString &name) {
    return TestDb().scalar("select to_regclass($1) is not null", {("public." + name).toUtf8()}) == "t";
}

TestHeaders jsonHeaders(const QByteArray &accessToken) {
    TestHeaders headers = apiHeaders(accessToken);
    headers.append({QByteArray("Content-Type"), QByteArray("application/json")});
    return headers;
}

// Always sends the anon key as apikey. An empty token adds no Authorization header, which is how
// badTokens' "no token" case reaches the server.
TestHeaders keyHeaders(const QByteArray &token) {
    TestHeaders headers{{"apikey", TestBackend::anonKey()}, {"Content-Type", "application/json"}};
    if (!token.isEmpty())
        headers.append({QByteArray("Authorization"), "Bearer " + token});
    return headers;
}

} // namespace Hostile
