/*
 * Checks PhoenixMessage encoding and decoding for realtime serializer versions 2.0.0 and 1.0.0,
 * and that decode throws DecodingError for frames of the wrong shape. A message holds join_ref,
 * ref, topic, event and payload, with the two refs optional.
 */
#include "supabase/realtime/PhoenixMessage.h"

#include "supabase/DecodingError.h"

#include <gtest/gtest.h>

using namespace supabase;

TEST(PhoenixMessage, EncodesAndDecodesBothSerializerVersions) {
    struct Case {
        const char *vsn;
        PhoenixMessage message;
        QByteArray frame;
    };
    const QJsonObject payload{{QStringLiteral("access_token"), QStringLiteral("t")}};
    // Version 2.0.0 frames are five-element arrays in field order, with a missing ref written as
    // null. Version 1.0.0 frames are objects keyed by field name.
    const Case cases[] = {
        {"2.0.0",
         {QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("realtime:c"),
          QStringLiteral("access_token"), payload},
         R"(["1","2","realtime:c","access_token",{"access_token":"t"}])"},
        {"2.0.0",
         {std::nullopt, QStringLiteral("3"), QStringLiteral("phoenix"), QStringLiteral("heartbeat"), {}},
         R"([null,"3","phoenix","heartbeat",{}])"},
        {"1.0.0",
         {QStringLiteral("1"), std::nullopt, QStringLiteral("realtime:c"), QStringLiteral("phx_leave"), {}},
         R"({"event":"phx_leave","join_ref":"1","payload":{},"ref":null,"topic":"realtime:c"})"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.frame.toStdString());
        // Each case is checked in both directions: encoding must give the exact bytes, and
        // decoding those bytes must give the message back.
        EXPECT_EQ(c.message.encode(QString::fromLatin1(c.vsn)), c.frame);
        EXPECT_EQ(PhoenixMessage::decode(c.frame, QString::fromLatin1(c.vsn)), c.message);
    }
}

TEST(PhoenixMessage, RejectsFramesOfTheWrongShape) {
    // The three frames fail for different reasons: an object given to 2.0.0, an array of only
    // three elements, and an array given to 1.0.0.
    EXPECT_THROW(PhoenixMessage::decode(R"({"topic":"x"})", QStringLiteral("2.0.0")), DecodingError);
    EXPECT_THROW(PhoenixMessage::decode(R"([null,null,"x"])", QStringLiteral("2.0.0")), DecodingError);
    EXPECT_THROW(PhoenixMessage::decode(R"(["a"])", QStringLiteral("1.0.0")), DecodingError);
}
