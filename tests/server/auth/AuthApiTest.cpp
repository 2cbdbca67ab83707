/*
 * Drives the auth endpoints over HTTP against the shared test backend, with AuthFlows helpers
 * walking the sign-in pages and calling the token endpoint for each grant. Tests read sessions and
 * JWT claims from the JSON answers, and check errors either by their code field or, for
 * OAuth-style errors, by the whole body. Where a case depends on time or on stored state, the test
 * edits rows of the auth tables directly through TestDb, for example to age a code or a refresh
 * token. Threads are used once, to send concurrent refreshes of one token.
 */
#include "TestBackend.h"
#include "TestDb.h"
#include "TestUsers.h"
#include "auth/AuthFlows.h"
#include "jwt/RsaKey.h"

#include <QDateTime>
#include <QJsonArray>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QUuid>
#include <gtest/gtest.h>
#include <set>
#include <thread>

using namespace plimzet::server;

using namespace AuthFlows;

namespace {

// 48 random bytes encode to 64 base64url characters without padding, inside the 43 to 128
// characters a code challenge is checked against below.
QByteArray newVerifier() {
    QByteArray bytes(48, '\0');
    for (char &byte : bytes)
        byte = char(QRandomGenerator::global()->bounded(256));
    return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

// toLatin1 is enough here because a JWT consists of base64url characters and dots, all ASCII.
QByteArray accessTokenOf(const QJsonObject &session) {
    return session.value("access_token").toString().toLatin1();
}
QString refreshTokenOf(const QJsonObject &session) {
    return session.value("refresh_token").toString();
}

// Requests as the client libraries send them, asking for the current error shape.
TestHeaders clientHeaders(const QByteArray &accessToken) {
    // The version header asks for errors shaped as {code, message}, which expectError reads;
    // without it the server answers in the older shape, as ErrorShapesFollowTheApiVersionHeader
    // shows.
    TestHeaders headers = apiHeaders(accessToken);
    headers.emplace_back("X-Supabase-Api-Version", "2024-01-01");
    return headers;
}

TestHttpResponse getUser(const QByteArray &accessToken) {
    return testHttp("GET", "/auth/v1/user", clientHeaders(accessToken));
}

TestHttpResponse logout(const QByteArray &accessToken, const QByteArray &scope) {
    // An empty scope sends no query parameter at all.
    return testHttp("POST", "/auth/v1/logout" + (scope.isEmpty() ? QByteArray() : "?scope=" + scope),
                    clientHeaders(accessToken));
}

// Checks the status and the code field only; the message text is not compared.
void expectError(const TestHttpResponse &response, int status, const QString &code) {
    EXPECT_EQ(response.status, status) << response.body.constData();
    EXPECT_EQ(response.json().object().value("code").toString(), code) << response.body.constData();
}

void expectOAuthError(const TestHttpResponse &response, const QString &error, const QString &description) {
    EXPECT_EQ(response.status, 400);
    // Compares the whole JSON object, so any extra field in the answer also fails the check.
    EXPECT_EQ(response.json().object(), (QJsonObject{{"error", error}, {"error_description", description}}))
        << response.body.constData();
}

TEST(AuthApiTest, PkceSignInThroughTheIdentityPage) {
    const QString email = uniqueEmail("pkce");
    const QByteArray verifier = newVerifier();
    const QString code = googleCode(email, verifier);
    EXPECT_FALSE(QUuid::fromString(code).isNull()) << "the code is a UUID";

    const TestHttpResponse exchanged =
        token("pkce", {{"auth_code", code}, {"code_verifier", QString(verifier)}});
    ASSERT_EQ(exchanged.status, 200) << exchanged.body.constData();
    const QJsonObject session = exchanged.json().object();
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    EXPECT_EQ(session.value("token_type").toString(), "bearer");
    // Sessions last 3600 s; expires_at is allowed to be 5 s off now plus that, for the time
    // between issuing and this line.
    EXPECT_EQ(session.value("expires_in").toInt(), 3600);
    EXPECT_NEAR(session.value("expires_at").toInteger(), now + 3600, 5);
    EXPECT_GE(refreshTokenOf(session).size(), 12);

    const QJsonObject user = session.value("user").toObject();
    EXPECT_EQ(user.value("email").toString(), email);
    EXPECT_EQ(user.value("aud").toString(), "authenticated");
    EXPECT_EQ(user.value("phone").toString(), "");
    // toBool(true) makes a missing field fail the check as well as a true one.
    EXPECT_FALSE(user.value("is_anonymous").toBool(true));
    EXPECT_TRUE(user.value("created_at").toString().endsWith('Z'));
    const QJsonObject metadata = user.value("user_metadata").toObject();
    EXPECT_EQ(metadata.value("full_name").toString(), "Test Person");
    EXPECT_EQ(metadata.value("name").toString(), "Test Person");
    EXPECT_EQ(metadata.value("email").toString(), email);
    EXPECT_FALSE(metadata.contains("avatar_url"));
    const QJsonArray identities = user.value("identities").toArray();
    ASSERT_EQ(identities.size(), 1);
    EXPECT_EQ(identities[0].toObject().value("provider").toString(), "google");
    EXPECT_EQ(identities[0].toObject().value("user_id").toString(), user.value("id").toString());

    const QJsonObject claims = jwtClaims(accessTokenOf(session));
    EXPECT_EQ(claims.value("iss").toString(), TestBackend::url() + "/auth/v1");
    EXPECT_EQ(claims.value("sub").toString(), user.value("id").toString());
    EXPECT_EQ(claims.value("aud").toString(), "authenticated");
    EXPECT_EQ(claims.value("role").toString(), "authenticated");
    EXPECT_EQ(claims.value("aal").toString(), "aal1");
    EXPECT_EQ(claims.value("email").toString(), email);
    EXPECT_EQ(claims.value("phone").toString(), "");
    EXPECT_FALSE(claims.value("session_id").toString().isEmpty());
    EXPECT_EQ(claims.value("amr").toArray()[0].toObject().value("method").toString(), "oauth");
    EXPECT_EQ(claims.value("app_metadata").toObject().value("provider").toString(), "google");
    EXPECT_EQ(claims.value("app_metadata").toObject().value("providers").toArray(), QJsonArray{"google"});
    // The lifetime in the token, exp minus iat, must match the session's expires_in of 3600.
    EXPECT_EQ(claims.value("exp").toInteger(), claims.value("iat").toInteger() + 3600);

    const TestHttpResponse me = getUser(accessTokenOf(session));
    ASSERT_EQ(me.status, 200) << me.body.constData();
    EXPECT_EQ(me.json().object().value("id"), user.value("id"));
    EXPECT_EQ(me.json().object().value("identities").toArray().size(), 1);
}

// A browser that submits the identity page is left on a page telling the person to return to the
// app, which goes on to the same place a program is redirected to; no form stays to submit twice.
TEST(AuthApiTest, BrowserIsHandedBackWithoutTheForm) {
    struct Case {
        const char *name;
        bool apple; // the Apple page that answers straight to the app, else the Google one via /callback
        bool cancel;
        const char *expected; // an item of the app's address in the end (query or fragment)
    };
    // The Google cases go through /authorize and then /callback; the Apple page answers straight
    // to the app, so its result already names the app's address.
    const Case cases[] = {
        {"google signed in", false, false, "code"},
        {"google cancelled", false, true, "error"},
        {"apple signed in", true, false, "id_token"},
        {"apple cancelled", true, true, "error"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The Apple page path is the starting point; for Google it is replaced by wherever
        // /authorize redirects.
        QByteArray pagePath = "/auth/v1/idp/apple?redirect_to=" + percent(kAppleRedirect);
        if (!c.apple) {
            const TestHttpResponse authorize = testHttp(
                "GET", "/auth/v1/authorize?provider=google&redirect_to=" + percent(kAppRedirect) +
                           "&code_challenge=" + challengeFor(newVerifier()) + "&code_challenge_method=s256");
            ASSERT_EQ(authorize.status, 302);
            pagePath = pathOf(location(authorize));
        }
        // The button field decides the outcome: cancel=1 cancels, continue=1 signs in.
        const QByteArray form = "email=" + percent(uniqueEmail("browser").toUtf8()) + "&name=Browser" +
                                (c.cancel ? "&cancel=1" : "&continue=1");
        // The browser-style Accept header is what the page answers with an HTML hand-back page
        // instead of a redirect.
        const TestHttpResponse page =
            testHttp("POST", pagePath,
                     {{"Content-Type", "application/x-www-form-urlencoded"},
                      {"Accept", "text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8"}},
                     form);
        ASSERT_EQ(page.status, 200) << page.body.constData();
        const QString html = QString::fromUtf8(page.body);
        EXPECT_FALSE(html.contains("<form")) << page.body.constData();
        EXPECT_FALSE(html.contains("<input"));
        EXPECT_TRUE(html.contains("Return to Plimzet; you can close this tab.")) << page.body.constData();
        // The next address is taken from the meta refresh tag. &amp; in the HTML attribute is
        // turned back into & before the address is parsed.
        const QRegularExpressionMatch refresh =
            QRegularExpression(R"re(http-equiv="refresh" content="0; url=([^"]*)")re").match(html);
        ASSERT_TRUE(refresh.hasMatch()) << page.body.constData();
        QUrl next = QUrl::fromEncoded(refresh.captured(1).replace("&amp;", "&").toUtf8());
        if (!c.apple) {
            EXPECT_EQ(next.toString(QUrl::RemoveQuery), TestBackend::url() + "/auth/v1/callback");
            const TestHttpResponse finished = testHttp("GET", pathOf(next));
            ASSERT_EQ(finished.status, 302) << finished.body.constData();
            next = location(finished);
        }
        EXPECT_EQ(next.toString(QUrl::RemoveQuery | QUrl::RemoveFragment),
                  QString::fromLatin1(c.apple ? kAppleRedirect : kAppRedirect));
        // Passes when the expected item is present in the query or in the fragment, whichever the
        // flow uses.
        EXPECT_FALSE(queryValue(next, c.expected).isEmpty() && fragmentValue(next, c.expected).isEmpty())
            << next.toString().toStdString();
    }
}

TEST(AuthApiTest, ImplicitSignInReturnsTheSessionInTheFragment) {
    const QString email = uniqueEmail("implicit");
    // An empty verifier gives no code challenge, so the sign-in takes the implicit flow, with the
    // session in the fragment and no code in the query.
    const QUrl back = googleSignIn(email, "Implicit Person", {});
    EXPECT_EQ(back.toString(QUrl::RemoveFragment), QString::fromLatin1(kAppRedirect));
    EXPECT_TRUE(queryValue(back, "code").isEmpty());
    EXPECT_EQ(fragmentValue(back, "token_type"), "bearer");
    EXPECT_EQ(fragmentValue(back, "expires_in"), "3600");
    EXPECT_FALSE(fragmentValue(back, "refresh_token").isEmpty());
    const TestHttpResponse me = getUser(fragmentValue(back, "access_token").toLatin1());
    ASSERT_EQ(me.status, 200) << me.body.constData();
    EXPECT_EQ(me.json().object().value("email").toString(), email);
}

TEST(AuthApiTest, CodeExchangeFailures) {
    const QString email = uniqueEmail("exchange");
    const QByteArray verifier = newVerifier();
    TestDb db;

    // The first exchange uses a fresh random verifier, which cannot match the challenge this code
    // was issued for.
    const QString wrongVerifierCode = googleCode(email, verifier);
    expectError(token("pkce", {{"auth_code", wrongVerifierCode}, {"code_verifier", QString(newVerifier())}}),
                400, "bad_code_verifier");
    // A wrong guess does not consume the code; the holder of the verifier can still use it, once.
    EXPECT_EQ(token("pkce", {{"auth_code", wrongVerifierCode}, {"code_verifier", QString(verifier)}}).status,
              200);
    // The successful exchange above consumed the code, so the same correct verifier now finds no
    // flow state.
    expectError(token("pkce", {{"auth_code", wrongVerifierCode}, {"code_verifier", QString(verifier)}}), 404,
                "flow_state_not_found");

    const QString expiredCode = googleCode(email, verifier);
    // Setting the issue time 6 minutes back puts the code past its lifetime, so the exchange is
    // answered 422 instead of succeeding.
    db.query(
        "update auth.flow_state set auth_code_issued_at = now() - interval '6 minutes' where auth_code = $1",
        {expiredCode.toUtf8()});
    expectError(token("pkce", {{"auth_code", expiredCode}, {"code_verifier", QString(verifier)}}), 422,
                "flow_state_expired");

    // A well-formed UUID that was never issued gives 404, while an empty code fails validation
    // with 400.
    expectError(token("pkce", {{"auth_code", QUuid::createUuid().toString(QUuid::WithoutBraces)},
                               {"code_verifier", QString(verifier)}}),
                404, "flow_state_not_found");
    expectError(token("pkce", {{"auth_code", ""}, {"code_verifier", QString(verifier)}}), 400,
                "validation_failed");
}

TEST(AuthApiTest, CancelOnThePageReturnsAnErrorToTheApp) {
    const QUrl back = googleSignIn(uniqueEmail("cancel"), "Nobody", newVerifier(), true);
    EXPECT_EQ(back.toString(QUrl::RemoveQuery | QUrl::RemoveFragment), QString::fromLatin1(kAppRedirect));
    // The error has to be readable from both the query and the fragment, checked with each reader
    // in turn.
    for (const auto &read : {queryValue, fragmentValue}) {
        EXPECT_EQ(read(back, "error"), "access_denied") << back.toString().toStdString();
        EXPECT_FALSE(read(back, "error_description").isEmpty());
        EXPECT_FALSE(read(back, "error_code").isEmpty());
        EXPECT_TRUE(read(back, "code").isEmpty());
    }
}

TEST(AuthApiTest, CallbackIssuesOneCodePerSignIn) {
    QByteArray callback;
    // The callback path of this sign-in is kept so that the very same request can be replayed
    // below.
    const QUrl first = googleSignIn(uniqueEmail("replay"), "Replay", newVerifier(), false, &callback);
    EXPECT_FALSE(queryValue(first, "code").isEmpty());

    // Replaying the callback yields a redirect carrying an error code instead of a second code.
    const QUrl replayed = location(testHttp("GET", callback));
    EXPECT_TRUE(queryValue(replayed, "code").isEmpty()) << replayed.toString().toStdString();
    EXPECT_EQ(queryValue(replayed, "error_code"), "flow_state_already_used");

    QByteArray forged = callback;
    // Prefixing the state value with x makes it unknown; the server answers with a 400 JSON error
    // instead of a redirect.
    forged.replace("state=", "state=x");
    expectError(testHttp("GET", forged, {{"X-Supabase-Api-Version", "2024-01-01"}}), 400, "bad_oauth_state");
}

TEST(AuthApiTest, AuthorizeRefusesBadRequestsBeforeAnyPage) {
    const QByteArray app = "redirect_to=" + percent(kAppRedirect);
    const QByteArray challenge = "&code_challenge=" + challengeFor(newVerifier());
    struct Case {
        QByteArray query;
        QString message;
    };
    // Each case breaks one part of an otherwise valid request: the provider, the redirect address,
    // the missing redirect, the missing challenge method, or a challenge too short.
    const Case cases[] = {
        {"provider=github&" + app + challenge + "&code_challenge_method=s256",
         "Unsupported provider: Provider github could not be found"},
        {"provider=google&redirect_to=" + percent("https://evil.example/cb") + challenge +
             "&code_challenge_method=s256",
         "redirect_to \"https://evil.example/cb\" is not an allowed redirect address"},
        {"provider=google" + challenge + "&code_challenge_method=s256", "redirect_to is required"},
        {"provider=google&" + app + challenge, "PKCE flow requires code_challenge_method and code_challenge"},
        {"provider=google&" + app + "&code_challenge=short&code_challenge_method=s256",
         "code challenge has to be between 43 and 128 characters"},
    };
    for (const Case &c : cases) {
        const TestHttpResponse response =
            testHttp("GET", "/auth/v1/authorize?" + c.query, {{"X-Supabase-Api-Version", "2024-01-01"}});
        EXPECT_EQ(response.status, 400) << c.query.constData();
        EXPECT_EQ(response.json().object(),
                  (QJsonObject{{"code", "validation_failed"}, {"message", c.message}}));
    }
    // The Apple page refuses a redirect address outside the allowed ones as well.
    EXPECT_EQ(testHttp("GET", "/auth/v1/idp/apple?redirect_to=" + percent("https://evil.example/cb")).status,
              400);
}

TEST(AuthApiTest, PageShowsItselfAgainForAnUnusableAddress) {
    const QByteArray path = "/auth/v1/idp/apple?redirect_to=" + percent(kAppleRedirect);
    const TestHttpResponse response =
        testHttp("POST", path, {{"Content-Type", "application/x-www-form-urlencoded"}},
                 "email=not-an-address&name=A%20%3Cb%3E");
    EXPECT_EQ(response.status, 400);
    EXPECT_TRUE(response.body.contains("Enter a valid e-mail address.")) << response.body.constData();
    EXPECT_TRUE(response.body.contains("A &lt;b&gt;")) << "values come back escaped";
}

TEST(AuthApiTest, AppleIdTokenSignInAndAccountLinkingByAddress) {
    const QString email = uniqueEmail("apple");
    const QByteArray nonce = "raw-nonce-of-the-app";
    // The page gets the SHA-256 hex of the raw nonce and puts that hash in the id token; the token
    // grant below then sends the raw nonce.
    const QUrl back = appleSignIn(email, "Apple Person", sha256Hex(nonce));
    EXPECT_EQ(back.toString(QUrl::RemoveQuery), QString::fromLatin1(kAppleRedirect));
    const QString idToken = queryValue(back, "id_token");
    const QJsonObject idClaims = jwtClaims(idToken.toLatin1());
    EXPECT_EQ(idClaims.value("iss").toString(), TestBackend::url() + "/auth/v1/idp/apple");
    EXPECT_EQ(idClaims.value("aud").toString(), "plimzet");
    EXPECT_EQ(idClaims.value("nonce").toString(), QString::fromLatin1(sha256Hex(nonce)));
    EXPECT_EQ(idClaims.value("email").toString(), email);

    const TestHttpResponse response = token(
        "id_token", {{"provider", "apple"}, {"id_token", idToken}, {"nonce", QString::fromLatin1(nonce)}});
    ASSERT_EQ(response.status, 200) << response.body.constData();
    const QJsonObject user = response.json().object().value("user").toObject();
    EXPECT_EQ(user.value("email").toString(), email);
    EXPECT_EQ(user.value("identities").toArray()[0].toObject().value("provider").toString(), "apple");

    // The same address through Google is the same person: one user with both identities.
    const QByteArray verifier = newVerifier();
    const TestHttpResponse google =
        token("pkce", {{"auth_code", googleCode(email, verifier)}, {"code_verifier", QString(verifier)}});
    ASSERT_EQ(google.status, 200) << google.body.constData();
    const QJsonObject linked = google.json().object().value("user").toObject();
    EXPECT_EQ(linked.value("id"), user.value("id"));
    EXPECT_EQ(linked.value("identities").toArray().size(), 2);
    // Both providers are listed on the one user, apple first.
    EXPECT_EQ(linked.value("app_metadata").toObject().value("providers").toArray(),
              (QJsonArray{"apple", "google"}));
}

// The app's Apple button opens the standard authorize address; without a real Apple configured
// it leads through the stand-in page and ends in the same code exchange as Google's.
TEST(AuthApiTest, AppleThroughTheAuthorizeAddressWithPkce) {
    const QString email = uniqueEmail("apple-pkce");
    const QByteArray verifier = newVerifier();
    const QUrl back = browserSignIn("apple", email, "Pat Apple", verifier);
    ASSERT_EQ(back.toString(QUrl::RemoveQuery), QString::fromLatin1(kAppRedirect));
    const TestHttpResponse exchanged =
        token("pkce", {{"auth_code", queryValue(back, "code")}, {"code_verifier", QString(verifier)}});
    ASSERT_EQ(exchanged.status, 200) << exchanged.body.constData();
    const QJsonObject user = exchanged.json().object().value("user").toObject();
    EXPECT_EQ(user.value("email").toString(), email);
    EXPECT_EQ(user.value("app_metadata").toObject().value("provider").toString(), "apple");
    EXPECT_EQ(user.value("user_metadata").toObject().value("full_name").toString(), "Pat Apple");
    // The same person through the older Apple page (id_token grant) is the same account.
    EXPECT_EQ(appleSession(email).value("user").toObject().value("id"), user.value("id"));
}

// The stand-in pages sign anyone in under any address they type, so their identities must never
// open an account that a real provider made: that would hand the account to whoever types the
// owner's address. An address no provider vouched for joins nothing either.
TEST(AuthApiTest, StandInIdentitiesNeverJoinAccountsOfRealProviders) {
    TestDb db;
    struct Case {
        const char *name;
        const char *identityData; // of the victim's existing identity; %1 is the address
    };
    // In each template %1 becomes the victim's address and %2 a fresh tag, so every case has its
    // own subject and provider id.
    const Case cases[] = {
        {"account made by a real provider",
         R"({"iss":"https://accounts.google.com","sub":"real-%2","email":"%1","email_verified":true})"},
        {"account whose address no provider vouched for",
         R"({"iss":"http://127.0.0.1:1/auth/v1/idp/google","sub":"x-%2","email":"%1","email_verified":false,"stand_in":true})"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString email = uniqueEmail("victim");
        const QByteArray tag = QUuid::createUuid().toByteArray(QUuid::WithoutBraces);
        // Creates the victim's user with a confirmed address and one google identity in a single
        // statement through a CTE, returning the user id.
        const QByteArray victim =
            db.scalar("with u as (insert into auth.users (aud, role, email, email_confirmed_at) "
                      "  values ('authenticated', 'authenticated', $1, now()) returning id) "
                      "insert into auth.identities (provider_id, user_id, identity_data, provider) "
                      "select 'real-' || $2, id, $3::jsonb, 'google' from u returning user_id",
                      {email.toUtf8(), tag,
                       QString::fromUtf8(c.identityData).arg(email, QString::fromLatin1(tag)).toUtf8()});

        // Through the stand-in Google page (PKCE) and through the stand-in Apple token alike.
        const QByteArray verifier = newVerifier();
        const TestHttpResponse google =
            token("pkce", {{"auth_code", googleCode(email, verifier)}, {"code_verifier", QString(verifier)}});
        ASSERT_EQ(google.status, 200) << google.body.constData();
        const QJsonObject intruder = google.json().object().value("user").toObject();
        EXPECT_NE(intruder.value("id").toString().toLatin1(), victim);
        // The intruder's account gets an empty email, because the address stays with the account
        // that already has it.
        EXPECT_EQ(intruder.value("email").toString(), "") << "the address stays with the account that has it";
        const QJsonObject apple = appleSession(email).value("user").toObject();
        EXPECT_NE(apple.value("id").toString().toLatin1(), victim);
        // The victim still has exactly one identity, so neither sign-in attached anything to it.
        EXPECT_EQ(db.scalar("select count(*) from auth.identities where user_id = $1::uuid", {victim}), "1");
    }
}

TEST(AuthApiTest, IdTokenGrantRejections) {
    const QString email = uniqueEmail("reject");
    const QByteArray nonce = "the-raw-nonce";
    // good carries the hashed nonce; withoutNonce was requested with no nonce and so carries none.
    const QString good = queryValue(appleSignIn(email, "", sha256Hex(nonce)), "id_token");
    const QString withoutNonce = queryValue(appleSignIn(email, "", {}), "id_token");

    // Tokens shaped by the test, signed with the provider's own key or with a stranger's.
    const RsaKey providerKey =
        RsaKey::fromPem(TestDb().scalar("select private_key_pem from auth.idp_signing_key"));
    const RsaKey strangerKey = RsaKey::generate();
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    const QJsonObject claims{{"iss", TestBackend::url() + "/auth/v1/idp/apple"},
                             {"aud", "plimzet"},
                             {"sub", "test-subject"},
                             {"email", email},
                             {"nonce", QString::fromLatin1(sha256Hex(nonce))},
                             {"iat", now},
                             {"exp", now + 600}};
    // Copies the claims, removes the named claim when given an undefined value or sets it
    // otherwise, and signs the result with the provider key.
    auto shaped = [&](const char *key, const QJsonValue &value) {
        QJsonObject changed = claims;
        if (value.isUndefined())
            changed.remove(key);
        else
            changed[key] = value;
        return QString::fromLatin1(providerKey.signRs256(changed));
    };
    QByteArray tampered = good.toLatin1();
    // Swaps one character five places into the payload segment between A and B, so the signed
    // content changes and the signature no longer matches.
    tampered[tampered.indexOf('.') + 5] = tampered[tampered.indexOf('.') + 5] == 'A' ? 'B' : 'A';

    struct Case {
        const char *name;
        QString idToken;
        QString nonce;
        QString error;
        QString description;
    };
    const Case cases[] = {
        {"nonce mismatch", good, "another-nonce", "invalid nonce", "Nonces mismatch"},
        {"hashed nonce sent instead of raw", good, sha256Hex(nonce), "invalid nonce", "Nonces mismatch"},
        {"nonce missing in request", good, "", "invalid request",
         "Passed nonce and nonce in id_token should either both exist or not."},
        {"nonce missing in token", withoutNonce, QString::fromLatin1(nonce), "invalid request",
         "Passed nonce and nonce in id_token should either both exist or not."},
        {"tampered", QString::fromLatin1(tampered), QString::fromLatin1(nonce), "invalid request",
         "Bad ID token"},
        {"wrong key", QString::fromLatin1(strangerKey.signRs256(claims)), QString::fromLatin1(nonce),
         "invalid request", "Bad ID token"},
        {"expired", shaped("exp", now - 10), QString::fromLatin1(nonce), "invalid request", "Bad ID token"},
        {"other issuer", shaped("iss", "https://appleid.apple.com"), QString::fromLatin1(nonce),
         "invalid request", "Bad ID token"},
        {"other audience", shaped("aud", "someone-else"), QString::fromLatin1(nonce), "invalid request",
         "Unacceptable audience in id_token"},
        {"no subject", shaped("sub", QJsonValue::Undefined), QString::fromLatin1(nonce), "invalid request",
         "Missing sub claim in id_token"},
        {"no token", "", QString::fromLatin1(nonce), "invalid request", "id_token required"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QJsonObject body{{"provider", "apple"}, {"id_token", c.idToken}};
        // The nonce is left out of the body when empty, which is how the "nonce missing in
        // request" case is sent.
        if (!c.nonce.isEmpty())
            body["nonce"] = c.nonce;
        expectOAuthError(token("id_token", body), c.error, c.description);
    }
    // A correctly shaped token passes the same checks, so the cases above fail for their own reason.
    EXPECT_EQ(token("id_token",
                    {{"provider", "apple"}, {"id_token", shaped("iat", now)}, {"nonce", QString(nonce)}})
                  .status,
              200);
    // An unsupported provider is answered with the API error shape (validation_failed), not the
    // OAuth one.
    expectError(token("id_token", {{"provider", "github"}, {"id_token", good}}), 400, "validation_failed");
}

TEST(AuthApiTest, AppleCancelReturnsCancelled) {
    const QUrl back = appleSignIn(uniqueEmail("apple-cancel"), "", sha256Hex("n"), true);
    EXPECT_EQ(back.toString(QUrl::RemoveQuery), QString::fromLatin1(kAppleRedirect));
    EXPECT_EQ(queryValue(back, "error"), "cancelled");
    EXPECT_TRUE(queryValue(back, "id_token").isEmpty());
}

TEST(AuthApiTest, RefreshTokensRotateAndReuseIsGraceThenRevocation) {
    const QJsonObject first = appleSession(uniqueEmail("refresh"));
    const QString token1 = refreshTokenOf(first);

    const TestHttpResponse rotated = token("refresh_token", {{"refresh_token", token1}});
    ASSERT_EQ(rotated.status, 200) << rotated.body.constData();
    const QString token2 = refreshTokenOf(rotated.json().object());
    EXPECT_NE(token2, token1);
    EXPECT_EQ(rotated.json().object().value("user").toObject().value("id"),
              first.value("user").toObject().value("id"));
    // Rotation keeps the session: the new access token names the same session_id as the first.
    EXPECT_EQ(jwtClaims(accessTokenOf(rotated.json().object())).value("session_id"),
              jwtClaims(accessTokenOf(first)).value("session_id"));

    // Within the reuse interval the old token answers the session as it now stands.
    const TestHttpResponse reused = token("refresh_token", {{"refresh_token", token1}});
    ASSERT_EQ(reused.status, 200) << reused.body.constData();
    EXPECT_EQ(refreshTokenOf(reused.json().object()), token2);

    const TestHttpResponse third = token("refresh_token", {{"refresh_token", token2}});
    ASSERT_EQ(third.status, 200);
    const QString token3 = refreshTokenOf(third.json().object());

    // Later, presenting a revoked token ends the whole session.
    TestDb().query("update auth.refresh_tokens set updated_at = now() - interval '1 minute' where token = $1",
                   {token1.toUtf8()});
    expectError(token("refresh_token", {{"refresh_token", token1}}), 400, "refresh_token_already_used");
    EXPECT_EQ(token("refresh_token", {{"refresh_token", token3}}).status, 400);
    expectError(getUser(accessTokenOf(third.json().object())), 403, "session_not_found");

    expectError(token("refresh_token", {{"refresh_token", "never-issued-token"}}), 400,
                "refresh_token_not_found");
    // A too short token is refused as invalid input, with a different code from a never-issued
    // token of plausible length.
    expectError(token("refresh_token", {{"refresh_token", "short"}}), 400, "validation_failed");
}

TEST(AuthApiTest, ConcurrentRefreshesWithOneTokenAgreeOnOneSuccessor) {
    const QString original = refreshTokenOf(appleSession(uniqueEmail("race")));
    // Each thread writes only its own element of responses, and all threads are joined before any
    // element is read.
    std::vector<TestHttpResponse> responses(4);
    std::vector<std::thread> clients;
    for (TestHttpResponse &response : responses)
        clients.emplace_back([&] { response = token("refresh_token", {{"refresh_token", original}}); });
    for (std::thread &client : clients)
        client.join();
    std::set<QString> successors;
    for (const TestHttpResponse &response : responses) {
        EXPECT_EQ(response.status, 200) << response.body.constData();
        successors.insert(refreshTokenOf(response.json().object()));
    }
    EXPECT_EQ(successors.size(), 1u) << "one rotation; the others answer with its result";
    // Exactly one refresh token has the original as parent, so the database holds a single
    // rotation.
    EXPECT_EQ(
        TestDb().scalar("select count(*) from auth.refresh_tokens where parent = $1 ", {original.toUtf8()}),
        "1");
}

TEST(AuthApiTest, LogoutScopes) {
    const QString email = uniqueEmail("logout");
    // Three sign-ins with one address give three sessions of the same user.
    const QByteArray a = accessTokenOf(appleSession(email));
    const QByteArray b = accessTokenOf(appleSession(email));
    const QByteArray c = accessTokenOf(appleSession(email));

    // "others" ends b's and c's sessions but keeps the caller's own.
    const TestHttpResponse others = logout(a, "others");
    EXPECT_EQ(others.status, 204);
    EXPECT_TRUE(others.body.isEmpty());
    EXPECT_EQ(getUser(a).status, 200);
    expectError(getUser(b), 403, "session_not_found");
    expectError(getUser(c), 403, "session_not_found");

    const QByteArray d = accessTokenOf(appleSession(email));
    // "local" ends only the caller's session; d, signed in afterwards, survives.
    EXPECT_EQ(logout(a, "local").status, 204);
    expectError(getUser(a), 403, "session_not_found");
    EXPECT_EQ(getUser(d).status, 200);

    const QByteArray e = accessTokenOf(appleSession(email));
    // An unknown scope is refused with 400 and ends nothing, since d is used successfully right
    // after.
    expectError(logout(d, "everything"), 400, "validation_failed");
    EXPECT_EQ(logout(d, "").status, 204); // no scope means global
    expectError(getUser(d), 403, "session_not_found");
    expectError(getUser(e), 403, "session_not_found");
}

TEST(AuthApiTest, UserRequiresAValidBearerForAnExistingUserAndSession) {
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    const QString missingUser = QUuid::createUuid().toString(QUuid::WithoutBraces);
    struct Case {
        const char *name;
        TestHeaders headers;
        int status;
        QString code;
    };
    // Missing or non-bearer authorization gives 401. A token that does not parse, has no subject
    // or has expired gives 403 bad_jwt. A subject that is not a UUID gives 400. A valid token for
    // a user who does not exist gives 403 user_not_found.
    const Case cases[] = {
        {"no authorization", {{"apikey", TestBackend::anonKey()}}, 401, "no_authorization"},
        {"not a bearer", {{"Authorization", "Basic abc"}}, 401, "no_authorization"},
        {"garbage token", apiHeaders("not.a.jwt"), 403, "bad_jwt"},
        {"anon key has no subject", apiHeaders(TestBackend::anonKey()), 403, "bad_jwt"},
        {"expired",
         apiHeaders(signTestToken({{"sub", missingUser}, {"role", "authenticated"}, {"exp", now - 5}})), 403,
         "bad_jwt"},
        {"subject not a UUID", apiHeaders(signTestToken({{"sub", "abc"}, {"exp", now + 60}})), 400,
         "bad_jwt"},
        {"unknown user", apiHeaders(signTestToken({{"sub", missingUser}, {"exp", now + 60}})), 403,
         "user_not_found"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TestHeaders headers = c.headers;
        headers.emplace_back("X-Supabase-Api-Version", "2024-01-01");
        expectError(testHttp("GET", "/auth/v1/user", headers), c.status, c.code);
    }
}

TEST(AuthApiTest, ErrorShapesFollowTheApiVersionHeader) {
    // The password grant is not supported; the last argument chooses whether the request asks for
    // the current error shape.
    const TestHttpResponse modern = token("password", {{"email", "a@b.c"}}, true);
    EXPECT_EQ(modern.status, 400);
    EXPECT_EQ(modern.json().object(),
              (QJsonObject{{"code", "invalid_credentials"}, {"message", "unsupported_grant_type"}}));
    EXPECT_EQ(modern.header("x-supabase-api-version"), "2024-01-01");
    EXPECT_EQ(modern.header("x-sb-error-code"), "invalid_credentials");

    const TestHttpResponse legacy = token("password", {{"email", "a@b.c"}}, false);
    EXPECT_EQ(legacy.status, 400);
    // Without the version header the error is the older shape, with the numeric status in code,
    // the string code in error_code and the text in msg.
    EXPECT_EQ(legacy.json().object(),
              (QJsonObject{
                  {"code", 400}, {"error_code", "invalid_credentials"}, {"msg", "unsupported_grant_type"}}));
    EXPECT_TRUE(legacy.header("x-supabase-api-version").isEmpty());

    TestHeaders headers = apiHeaders();
    headers.emplace_back("X-Supabase-Api-Version", "2024-01-01");
    // Truncated JSON, a top-level array and a number where a string belongs all give bad_json.
    for (const QByteArray &body :
         {QByteArray("{\"refresh_token\":"), QByteArray("[1]"), QByteArray("{\"refresh_token\":5}")})
        expectError(testHttp("POST", "/auth/v1/token?grant_type=refresh_token", headers, body), 400,
                    "bad_json");
}

TEST(AuthApiTest, HealthSettingsAndProviderKeys) {
    EXPECT_EQ(testHttp("GET", "/auth/v1/health").status, 200);
    EXPECT_TRUE(testHttp("GET", "/auth/v1/settings")
                    .json()
                    .object()
                    .value("external")
                    .toObject()
                    .value("google")
                    .toBool());
    const QJsonArray keys =
        testHttp("GET", "/auth/v1/idp/apple/jwks").json().object().value("keys").toArray();
    ASSERT_EQ(keys.size(), 1);
    EXPECT_EQ(keys[0].toObject().value("alg").toString(), "RS256");
    // In a JWK, "d" is the RSA private exponent, so its absence means the key set holds only
    // public parts.
    EXPECT_FALSE(keys[0].toObject().contains("d")) << "only the public half is published";
}

} // namespace
