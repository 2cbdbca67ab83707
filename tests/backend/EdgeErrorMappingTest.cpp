#include "InvokeEdge.h"
#include "PlimzetError.h"
#include "TestPrinting.h"
#include "supabase/functions/FunctionsHttpError.h"
#include "supabase/functions/FunctionsRelayError.h"

#include <gtest/gtest.h>

namespace {

// Rethrows what mapFunctionsError made of `error` so the test can look at it.
template <typename Error> std::exception_ptr mapped(Error error) {
    return mapFunctionsError(std::make_exception_ptr(std::move(error)));
}

TEST(EdgeErrorMapping, NonSuccessBodiesBecomePlimzetErrors) {
    struct Case {
        const char *name;
        QByteArray body;
        std::optional<QString> code;
        QString message;
    };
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
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        try {
            std::rethrow_exception(mapped(supabase::FunctionsHttpError(400, c.body)));
        } catch (const PlimzetError &error) {
            EXPECT_EQ(error.code(), c.code);
            EXPECT_EQ(error.message(), c.message);
            EXPECT_EQ(QString::fromUtf8(error.what()), c.message);
        } catch (...) {
            ADD_FAILURE() << "not mapped to a PlimzetError";
        }
    }
}

TEST(EdgeErrorMapping, UnreadableBodiesAndRelayFailuresStayTheClientsError) {
    const QByteArray notUtf8("\xff\xfe\x80", 3);
    for (const QByteArray &body : {QByteArray(), notUtf8}) {
        try {
            std::rethrow_exception(mapped(supabase::FunctionsHttpError(502, body)));
        } catch (const supabase::FunctionsHttpError &error) {
            EXPECT_STREQ(error.what(), "Edge Function returned a non-2xx status code: 502");
        } catch (...) {
            ADD_FAILURE() << "the client's error was replaced";
        }
    }
    try {
        std::rethrow_exception(mapped(supabase::FunctionsRelayError(500, R"({"message":"boom"})")));
    } catch (const supabase::FunctionsRelayError &error) {
        EXPECT_STREQ(error.what(), "Relay Error invoking the Edge Function");
    } catch (...) {
        ADD_FAILURE() << "the relay error was replaced";
    }
}

} // namespace
