/*
 * Drives the auth endpoints of the running test server over HTTP with malformed, forged or
 * mismatched input, and checks each refusal's status and error shape. It uses the Hostile helpers
 * for headers, bad tokens and shape checks, and AuthFlows for real sign-ins. Most tests end with
 * serverAnswers, so a refusal that crashed or wedged the server still fails the test. Users,
 * sessions and codes come from unique emails in each test, so the tests share no state and need no
 * particular order.
 */
#include "Hostile.h"
#include "TestBackend.h"
#include "TestDb.h"
#include "auth/AuthFlows.h"

#include <QJsonObject>
#include <gtest/gtest.h>

using namespace Hostile;

namespace {

// Adds the API version header on top of keyHeaders, which asks for the two-field error shape that
// isAuthError accepts. Without it the server answers in the legacy shape checked at the end of the
// first test. An empty bearer leaves out the Authorization header.
TestHeaders versioned(const QByteArray &bearer = {}) {
    TestHeaders headers = keyHeaders(bearer);
    headers.append({QByteArray("X-Supabase-Api-Version"), QByteArray("2024-01-01")});
    return headers;
}

// Bodies and parameters the token endpoint cannot use: each a 4xx in GoTrue's shape.
TEST(AuthRobustness, TokenRequestsThatCannotBeUsed) {
    // Each row pairs a query and a body with the exact status and identifying string expected. The
    // string is compared against whichever of "code" or "error" the body carries, so one table
    // covers both shapes that isAuthError allows.
    const struct {
        const char *what;
        QByteArray query;
        QByteArray body;
        int status;
        const char *code; // "code" of the 2024-01-01 shape, or "error" of the OAuth shape
    } cases[] = {
        {"unknown grant type", "grant_type=password", "{}", 400, "invalid_credentials"},
        {"no grant type", "", "{}", 400, "invalid_credentials"},
        {"grant type with NUL", "grant_type=pkce%00", "{}", 400, "invalid_credentials"},
        {"malformed JSON", "grant_type=pkce", R"({"auth_code":)", 400, "bad_json"},
        {"an array for a body", "grant_type=pkce", "[1]", 400, "bad_json"},
        {"numbers for strings", "grant_type=pkce", R"({"auth_code":5,"code_verifier":6})", 400, "bad_json"},
        {"an object for a string", "grant_type=refresh_token", R"({"refresh_token":{}})", 400, "bad_json"},
        {"empty PKCE fields", "grant_type=pkce", R"({"auth_code":"","code_verifier":""})", 400,
         "validation_failed"},
        {"unknown auth code", "grant_type=pkce", R"({"auth_code":"not-a-code","code_verifier":"v"})", 404,
         "flow_state_not_found"},
        {"auth code with an injection", "grant_type=pkce",
         R"({"auth_code":"' or 1=1 --","code_verifier":"v"})", 404, "flow_state_not_found"},
        {"short refresh token", "grant_type=refresh_token", R"({"refresh_token":"abc"})", 400,
         "validation_failed"},
        {"unknown refresh token", "grant_type=refresh_token", R"({"refresh_token":"' or ''='aaaaaaaaaa"})",
         400, "refresh_token_not_found"},
        {"garbage id_token", "grant_type=id_token", R"({"provider":"apple","id_token":"a.b.c"})", 400,
         "invalid request"},
        {"unsigned id_token", "grant_type=id_token",
         R"({"provider":"google","id_token":"eyJhbGciOiJub25lIn0.eyJzdWIiOiJ4In0."})", 400,
         "invalid request"},
        {"id_token without one", "grant_type=id_token", R"({"provider":"apple"})", 400, "invalid request"},
        {"id_token of an unknown provider", "grant_type=id_token", R"({"provider":"x","id_token":"a"})", 400,
         "validation_failed"},
    };
    // The streamed messages name the row and print the body, so a failure shows which case broke
    // and what the server actually answered.
    for (const auto &c : cases) {
        const TestHttpResponse response = testHttp("POST", "/auth/v1/token?" + c.query, versioned(), c.body);
        EXPECT_EQ(response.status, c.status) << c.what << ": " << response.body.constData();
        EXPECT_TRUE(isAuthError(response)) << c.what;
        const QJsonObject body = response.json().object();
        // A body with a code key is read as the versioned shape; otherwise the OAuth error field
        // is read. That yields an empty string when neither key exists, and the comparison then
        // fails.
        EXPECT_EQ(body.contains("code") ? body["code"].toString() : body["error"].toString(),
                  QString::fromLatin1(c.code))
            << c.what;
    }
    // Without the version header the same refusal comes in the legacy shape.
    const TestHttpResponse legacy = testHttp("POST", "/auth/v1/token?grant_type=nope", jsonHeaders({}), "{}");
    EXPECT_EQ(legacy.status, 400);
    EXPECT_TRUE(isLegacyAuthError(legacy));
    // Checked last so that a case that took the server down still shows up here, even if that
    // case's own expectation happened to pass.
    EXPECT_TRUE(serverAnswers());
}

// A PKCE code is given only for the verifier whose challenge started the sign-in; a wrong one
// neither signs in nor uses the code up.
TEST(AuthRobustness, PkceWithTheWrongVerifier) {
    // 16 characters of prefix plus 40 repeats gives 56 characters, inside the 43 to 128 length
    // PKCE allows, so only the mismatch can cause the refusals below.
    const QByteArray verifier = "robust-verifier-" + QByteArray("v").repeated(40);
    const QString code = AuthFlows::googleCode(uniqueEmail("pkce-robust"), verifier);
    ASSERT_FALSE(code.isEmpty());
    // The wrong verifiers are an unrelated value, the right one with a character appended, the
    // challenge sent as though it were the verifier, and a quoted SQL fragment. Each must get
    // bad_code_verifier, not the 404 that an unknown or spent code gets.
    for (const QString &wrong :
         {QStringLiteral("wrong-verifier"), QString::fromLatin1(verifier) + "x",
          QString::fromLatin1(AuthFlows::challengeFor(verifier)), QStringLiteral("' or ''='")}) {
        const TestHttpResponse refused =
            AuthFlows::token("pkce", {{"auth_code", code}, {"code_verifier", wrong}});
        EXPECT_EQ(refused.status, 400) << refused.body.constData();
        EXPECT_EQ(refused.json()["code"].toString(), "bad_code_verifier");
    }
    // The real verifier succeeds only after the four refusals, which shows they left the code
    // unused. A second exchange of the same code then gets 404, because a code works once.
    const TestHttpResponse right =
        AuthFlows::token("pkce", {{"auth_code", code}, {"code_verifier", QString::fromLatin1(verifier)}});
    EXPECT_EQ(right.status, 200) << right.body.constData();
    const TestHttpResponse again =
        AuthFlows::token("pkce", {{"auth_code", code}, {"code_verifier", QString::fromLatin1(verifier)}});
    EXPECT_EQ(again.status, 404);
    EXPECT_TRUE(isAuthError(again));
}

// A NUL ends a value early in the database: a token or code with one appended must not stand for
// the token or code before it.
TEST(AuthRobustness, ValuesWithANulAreNotCutShort) {
    // A real session from the Apple flow gives a refresh token the server issued, so a refusal
    // below can come only from the appended NUL and text.
    const QJsonObject session = AuthFlows::appleSession(uniqueEmail("nul-refresh"));
    const QString refreshToken = session["refresh_token"].toString();
    ASSERT_FALSE(refreshToken.isEmpty());
    const TestHttpResponse refreshed = AuthFlows::token(
        "refresh_token", {{"refresh_token", refreshToken + QChar(0) + QStringLiteral("appended")}});
    EXPECT_EQ(refreshed.status, 400) << refreshed.body.constData();
    EXPECT_TRUE(isAuthError(refreshed));

    // 13 characters of prefix plus 40 repeats gives a 53-character verifier, a valid length, so
    // the code's NUL suffix is the only defect.
    const QByteArray verifier = "nul-verifier-" + QByteArray("n").repeated(40);
    const QString code = AuthFlows::googleCode(uniqueEmail("nul-pkce"), verifier);
    // The NUL sits between the real code and the extra text. If lookup stopped at the NUL, this
    // would match the real code, return 200 and use the code up.
    const TestHttpResponse exchanged =
        AuthFlows::token("pkce", {{"auth_code", code + QChar(0) + QStringLiteral("x")},
                                  {"code_verifier", QString::fromLatin1(verifier)}});
    EXPECT_EQ(exchanged.status, 400) << exchanged.body.constData();
    EXPECT_TRUE(isAuthError(exchanged));

    // Both are still good as they were issued.
    EXPECT_EQ(AuthFlows::token("refresh_token", {{"refresh_token", refreshToken}}).status, 200);
    EXPECT_EQ(
        AuthFlows::token("pkce", {{"auth_code", code}, {"code_verifier", QString::fromLatin1(verifier)}})
            .status,
        200);
    EXPECT_TRUE(serverAnswers());
}

// /user and /logout take only a token the server signed and that has not expired.
TEST(AuthRobustness, BearerTokensThatAreNotHonoured) {
    // Each bad token is tried on /user first. Tokens the server signed itself differ only in role
    // claims that the user endpoint ignores, so they must still resolve to this user.
    const TestUser user = createTestUser(uniqueEmail("auth-robust"));
    for (const BadToken &bad : badTokens(user)) {
        const TestHttpResponse response = testHttp("GET", "/auth/v1/user", versioned(bad.token));
        if (bad.verifiable) {
            // Signed by this server for this user: only the claims the user endpoint ignores differ.
            EXPECT_EQ(response.status, 200) << bad.what << ": " << response.body.constData();
            EXPECT_EQ(response.json()["id"].toString(), user.id) << bad.what;
            continue;
        }
        // An absent token must get 401 and a present but unusable one 403. Logout is held only to
        // the 401 to 403 range.
        EXPECT_EQ(response.status, bad.token.isEmpty() ? 401 : 403)
            << bad.what << ": " << response.body.constData();
        EXPECT_TRUE(isAuthError(response)) << bad.what;
        const TestHttpResponse logout = testHttp("POST", "/auth/v1/logout", versioned(bad.token));
        EXPECT_GE(logout.status, 401) << bad.what;
        EXPECT_LE(logout.status, 403) << bad.what;
    }
    // Authorization values that are not a user token: the scheme word alone, Basic credentials, a
    // secret-style key, and the anon key itself sent as a bearer.
    for (const QByteArray &header :
         {QByteArray("Bearer"), QByteArray("Basic dXNlcjpwYXNz"), QByteArray("Bearer sb_secret_abc"),
          QByteArray("Bearer ") + TestBackend::anonKey()}) {
        TestHeaders headers = versioned();
        headers.append({QByteArray("Authorization"), header});
        const TestHttpResponse response = testHttp("GET", "/auth/v1/user", headers);
        EXPECT_GE(response.status, 401) << header.constData();
        EXPECT_LE(response.status, 403) << header.constData();
        EXPECT_TRUE(isAuthError(response)) << header.constData();
    }
    // A real token with an unknown logout scope must be refused as validation_failed. Had the
    // scope been ignored, this logout would have ended the session and the check after it would
    // fail.
    const TestHttpResponse scope =
        testHttp("POST", "/auth/v1/logout?scope=everyone", versioned(user.accessToken));
    EXPECT_EQ(scope.status, 400);
    EXPECT_EQ(scope.json()["code"].toString(), "validation_failed");
    // The session survived every refusal above.
    EXPECT_EQ(testHttp("GET", "/auth/v1/user", versioned(user.accessToken)).status, 200);
    EXPECT_TRUE(serverAnswers());
}

// Browser-facing addresses refuse what they cannot use with a 400, never a redirect elsewhere.
TEST(AuthRobustness, BrowserAddressesWithBadParameters) {
    // 43 characters is the length of an S256 challenge, so the sha1 case fails on the method
    // alone. chopped(1) plus the encoded NUL keeps the length at 43, with a NUL at the end.
    const QByteArray challenge = QByteArray("c").repeated(43);
    // The addresses are GitHub with this redirect, a foreign host as redirect_to, no redirect_to,
    // a short challenge, an unsupported method, a challenge ending in NUL, and callbacks with a
    // made-up state or no parameters.
    for (const QByteArray &path : {
             QByteArray("/auth/v1/authorize?provider=github&redirect_to=plimzet%3A%2F%2Fx"),
             QByteArray("/auth/v1/authorize?provider=google&redirect_to=https%3A%2F%2Fevil.example%2F"),
             QByteArray("/auth/v1/authorize?provider=google"),
             QByteArray(
                 "/auth/v1/authorize?provider=google&redirect_to=plimzet%3A%2F%2Fx&code_challenge=short"
                 "&code_challenge_method=s256"),
             QByteArray("/auth/v1/authorize?provider=google&redirect_to=plimzet%3A%2F%2Fx&code_challenge=") +
                 challenge + "&code_challenge_method=sha1",
             QByteArray("/auth/v1/authorize?provider=google&redirect_to=plimzet%3A%2F%2Fx&code_challenge=") +
                 challenge.chopped(1) + "%00&code_challenge_method=s256",
             QByteArray("/auth/v1/callback?state=garbage&code=x"),
             QByteArray("/auth/v1/callback"),
         }) {
        // An empty Location header matters as much as the status: a refusal must not send the
        // browser on to redirect_to or anywhere else.
        const TestHttpResponse response = testHttp("GET", path, versioned());
        EXPECT_EQ(response.status, 400) << path.constData() << ' ' << response.body.constData();
        EXPECT_TRUE(isAuthError(response)) << path.constData();
        EXPECT_TRUE(response.header("location").isEmpty()) << path.constData();
    }
    EXPECT_TRUE(serverAnswers());
}

// The identity page takes an address and a name; control characters in either are refused on the
// page rather than signed into a token (a NUL would end the address early in the database).
TEST(AuthRobustness, IdentityPageRefusesControlCharacters) {
    const QString victim = uniqueEmail("victim");
    const QJsonObject session = AuthFlows::appleSession(victim);
    ASSERT_FALSE(session["user"]["id"].toString().isEmpty());
    // The victim already has an account. The forms send that address with a NUL or a newline
    // appended, a NUL inside another address, or a valid new address with a NUL in the name.
    for (const QByteArray &form : {
             "email=" + AuthFlows::percent(victim.toUtf8()) + "%00x&name=Mallory",
             "email=" + AuthFlows::percent(victim.toUtf8()) + "%0Ax&name=Mallory",
             QByteArray("email=a%00b@example.test&name=Mallory"),
             "email=" + AuthFlows::percent(uniqueEmail("ctl").toUtf8()) + "&name=Mal%00lory",
         }) {
        // Each form is posted like a browser form to the Apple identity page. The answer must be
        // the page again, a body with a form in it, with status 400 and no redirect.
        const TestHttpResponse response = testHttp(
            "POST", "/auth/v1/idp/apple?redirect_to=" + AuthFlows::percent(AuthFlows::kAppleRedirect),
            {{"Content-Type", "application/x-www-form-urlencoded"}}, form);
        EXPECT_EQ(response.status, 400) << form.constData();
        EXPECT_TRUE(response.header("location").isEmpty()) << form.constData();
        EXPECT_TRUE(response.body.contains("<form")) << form.constData();
    }
    // Exactly one row for the victim's address shows that no refused form added another user with
    // that address.
    EXPECT_EQ(TestDb().scalar("select count(*) from auth.users where email = $1", {victim.toUtf8()}), "1");
    EXPECT_TRUE(serverAnswers());
}

} // namespace
