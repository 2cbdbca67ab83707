/*
 * Checks edgeErrorFromBody against response bodies. JSON with a code and a non-empty string
 * message gives both. Any other readable body, including plain text with a byte-order mark or
 * NULs, gives its whole text as the message with no code. An empty or unreadable body gives no
 * error at all.
 */
#include "TestPrinting.h"
#include "backend/EdgeError.h"

#include <gtest/gtest.h>

using namespace plimzet;

namespace {

TEST(EdgeErrorMapping, NonSuccessBodiesBecomePlimzetErrors) {
    struct Case {
        const char *name;
        QByteArray body;
        std::optional<QString> code;
        QString message;
    };
    // The code is kept only together with a usable message: in the empty-message case the body's
    // "x" code is dropped and the raw JSON becomes the message.
    const Case cases[] = {
        {"code and message", R"({"code":"not_friends","message":"You can only plimzet friends."})",
         QStringLiteral("not_friends"), QStringLiteral("You can only plimzet friends.")},
        {"message only", R"({"message":"No user with that handle.","extra":1})", std::nullopt,
         QStringLiteral("No user with that handle.")},
        {"empty message falls back to the body text", R"({"code":"x","message":""})", std::nullopt,
         QStringLiteral(R"({"code":"x","message":""})")},
        {"message of the wrong type", R"({"message":42})", std::nullopt, QStringLiteral(R"({"message":42})")},
        {"error body without message", R"({"msg":"Invalid JWT"})", std::nullopt,
         QStringLiteral(R"({"msg":"Invalid JWT"})")},
        {"plain text", "Function not found", std::nullopt, QStringLiteral("Function not found")},
        {"UTF-8 text", "Schon befreundet – ✨", std::nullopt, QStringLiteral("Schon befreundet – ✨")},
        {"a NUL inside the message", QByteArray(R"({"message":"before\u0000after"})"), std::nullopt,
         QStringLiteral("before") + QChar(0) + QStringLiteral("after")},
        {"a leading byte-order mark in plain text", QByteArray("\xEF\xBB\xBFNot now."), std::nullopt,
         QChar(0xFEFF) + QStringLiteral("Not now.")},
        {"a NUL in plain text", QByteArray("one\0two", 7), std::nullopt,
         QStringLiteral("one") + QChar(0) + QStringLiteral("two")},
    };
    for (const Case &c : cases) {
        // All cases share one loop, so the trace labels each failure with the case that produced
        // it.
        SCOPED_TRACE(c.name);
        const std::optional<PlimzetError> error = edgeErrorFromBody(c.body);
        // An assertion, not an expectation, so that error-> below is never used on an empty
        // optional.
        ASSERT_TRUE(error.has_value());
        EXPECT_EQ(error->code(), c.code);
        EXPECT_EQ(error->message(), c.message);
    }
}

TEST(EdgeErrorMapping, UnreadableBodiesLeaveTheClientsError) {
    EXPECT_FALSE(edgeErrorFromBody(QByteArray()).has_value());
    EXPECT_FALSE(edgeErrorFromBody(QByteArray("\xff\xfe\x80", 3)).has_value());
}

// what() must hand out the message as UTF-8 bytes, so non-ASCII text reaches std::exception
// callers unchanged.
TEST(EdgeErrorMapping, WhatIsTheMessageAsUtf8) {
    const PlimzetError error(QStringLiteral("Schon befreundet – ✨"), QStringLiteral("x"));
    EXPECT_STREQ(error.what(), "Schon befreundet – ✨");
}

} // namespace
