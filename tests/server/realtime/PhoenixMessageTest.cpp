/*
 * Tests PhoenixMessage as the five-part unit of join_ref, ref, topic, event and payload. parse
 * reads a frame in either the array form or the object form and reports through an optional out
 * parameter which form it saw. It returns nothing for anything that is not a valid message.
 * serialize writes either form, and reply builds the answer to a message.
 */
#include "realtime/PhoenixMessage.h"

#include <QJsonDocument>
#include <gtest/gtest.h>

using namespace plimzet::server;

using namespace Qt::StringLiterals;
using Format = PhoenixMessage::Format;

TEST(PhoenixMessage, ReadsBothFormats) {
    const PhoenixMessage expected{u"1"_s, u"2"_s, u"realtime:room"_s, u"phx_join"_s, {{u"a"_s, 1}}};
    struct Case {
        const char *frame;
        Format format;
    };
    for (const Case &c : {
             Case{R"(["1","2","realtime:room","phx_join",{"a":1}])", Format::Array},
             Case{
                 R"({"join_ref":"1","ref":"2","topic":"realtime:room","event":"phx_join","payload":{"a":1}})",
                 Format::Object},
         }) {
        // The out parameter starts as the other format, so the check below proves that parse
        // overwrote it rather than leaving it unchanged.
        Format format = c.format == Format::Array ? Format::Object : Format::Array;
        const auto message = PhoenixMessage::parse(c.frame, &format);
        ASSERT_TRUE(message) << c.frame;
        EXPECT_EQ(*message, expected);
        EXPECT_EQ(format, c.format);
    }
}

// A heartbeat frame with only topic and event still parses: the absent refs become JSON null and
// the absent payload becomes an empty object.
TEST(PhoenixMessage, MissingRefsAndPayloadBecomeNullAndEmpty) {
    const auto message = PhoenixMessage::parse(R"({"topic":"phoenix","event":"heartbeat"})");
    ASSERT_TRUE(message);
    EXPECT_TRUE(message->joinRef.isNull());
    EXPECT_TRUE(message->ref.isNull());
    EXPECT_TRUE(message->payload.isEmpty());
}

// Rejected frames include empty or broken JSON, top-level scalars, arrays of four or six items, a
// non-string topic, a null event, an array or string payload, an object as join_ref, and an object
// with no topic.
TEST(PhoenixMessage, RejectsWhatIsNotAMessage) {
    for (const char *frame : {
             "",
             "not json",
             "{",
             "42",
             R"("text")",
             "[]",
             R"(["1","2","t","e"])",
             R"(["1","2","t","e",{},6])",
             R"([null,null,5,"e",{}])",
             R"([null,null,"t",null,{}])",
             R"([null,null,"t","e",[1]])",
             R"([{},null,"t","e",{}])",
             R"({"topic":"t","event":"e","payload":"x"})",
             R"({"event":"e"})",
         })
        EXPECT_FALSE(PhoenixMessage::parse(frame)) << frame;
}

TEST(PhoenixMessage, WritesEachFormat) {
    const PhoenixMessage message{
        QJsonValue::Null, u"7"_s, u"phoenix"_s, u"phx_reply"_s, {{u"status"_s, u"ok"_s}}};
    // The array form is compared as exact text, because its meaning depends on element order.
    EXPECT_EQ(message.serialize(Format::Array), R"([null,"7","phoenix","phx_reply",{"status":"ok"}])");
    // The object form is compared after parsing, so the order of its keys does not matter.
    const QJsonObject object = QJsonDocument::fromJson(message.serialize(Format::Object)).object();
    EXPECT_EQ(object, (QJsonObject{{u"join_ref"_s, QJsonValue::Null},
                                   {u"ref"_s, u"7"_s},
                                   {u"topic"_s, u"phoenix"_s},
                                   {u"event"_s, u"phx_reply"_s},
                                   {u"payload"_s, QJsonObject{{u"status"_s, u"ok"_s}}}}));
}

// The reply keeps the join_ref, ref and topic of the message it answers. It replaces the event
// with phx_reply and wraps the status and response in the payload.
TEST(PhoenixMessage, ReplyEchoesTopicAndRefs) {
    const PhoenixMessage join{u"3"_s, u"4"_s, u"realtime:x"_s, u"phx_join"_s, {}};
    const PhoenixMessage reply = join.reply(u"error"_s, {{u"reason"_s, u"no"_s}});
    EXPECT_EQ(reply, (PhoenixMessage{
                         u"3"_s,
                         u"4"_s,
                         u"realtime:x"_s,
                         u"phx_reply"_s,
                         {{u"status"_s, u"error"_s}, {u"response"_s, QJsonObject{{u"reason"_s, u"no"_s}}}}}));
}
