#pragma once

#include "TestHttp.h"
#include "TestUsers.h"

#include <QString>
#include <gtest/gtest.h>

// What the robustness tests share: the error shapes of each endpoint family, a liveness check,
// and people with a profile.
namespace Hostile {

// {"code","message","details","hint"} with a string code and message, as PostgREST answers.
testing::AssertionResult isRestError(const TestHttpResponse &response);
// {"code":"<string>","message"} (the 2024-01-01 shape) or the OAuth {"error","error_description"}.
testing::AssertionResult isAuthError(const TestHttpResponse &response);
// {"code":<status>,"error_code","msg"}: the shape for requests without X-Supabase-Api-Version.
testing::AssertionResult isLegacyAuthError(const TestHttpResponse &response);
// {"code","message"} with a non-empty message, and never marked as a relay error.
testing::AssertionResult isFunctionError(const TestHttpResponse &response);

// The server still answers its health check and a signed-in read on fresh connections.
testing::AssertionResult serverAnswers();

// A confirmed user with a profile (handle derived from the e-mail address).
struct Person {
    TestUser user;
    QString handle;
};
Person person(const QString &prefix);

// Bearer tokens that must never be honoured: none at all, garbage, unsigned (alg "none"), signed
// with another secret, expired, without a role, naming a database role that is not an API role,
// a service_role forged with a wrong key, a new-format key, a payload that is not an object.
struct BadToken {
    const char *what;
    QByteArray token; // empty: no Authorization header
    bool verifiable;  // signed with the server's secret and unexpired, only its claims are wrong
};
QList<BadToken> badTokens(const TestUser &user);

// A table in the public schema still exists (nothing an injection attempt sent dropped it).
bool tableExists(const QString &name);

// apiHeaders(token) plus Content-Type: application/json (so the anon key is the bearer without a token).
TestHeaders jsonHeaders(const QByteArray &accessToken);
// The anon key as apikey, Content-Type: application/json, and a bearer only when a token is given.
TestHeaders keyHeaders(const QByteArray &token);

} // namespace Hostile
