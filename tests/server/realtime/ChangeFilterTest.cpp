/*
 * Checks ChangeFilter from text to match. parse turns "column=op.value" text into a column, an
 * operator and a value list, and throws ParseError on malformed text. bind(kind) then checks the
 * values against a column kind. matches(record) tests a JSON record against the bound filter. The
 * tests always call these in that order (parse, bind, matches), and every parse error message must
 * start with the same fixed prefix.
 */
#include "realtime/ChangeFilter.h"

#include <QJsonDocument>
#include <gtest/gtest.h>

using namespace plimzet::server;

using namespace Qt::StringLiterals;
using Kind = ChangeFilter::Kind;
using Op = ChangeFilter::Op;

// Only the first '.' after the operator separates it from the value, so "lte.1.5" keeps "1.5"
// whole. Quotes keep commas, spaces, '=' and '.' inside one value. Unquoted spaces around in-list
// items are dropped, so "(a, \"b,c\" ,d)" gives a, b,c and d. "eq." with nothing after it yields
// one empty value, not an empty list.
TEST(ChangeFilter, ParsesEachOperator) {
    struct Case {
        QString text;
        QString column;
        Op op;
        QStringList values;
    };
    for (const Case &c : {
             Case{u"to_user=eq.3F1C"_s, u"to_user"_s, Op::Eq, {u"3F1C"_s}},
             Case{u"n=neq.1"_s, u"n"_s, Op::Neq, {u"1"_s}},
             Case{u"n=lt.1"_s, u"n"_s, Op::Lt, {u"1"_s}},
             Case{u"n=lte.1.5"_s, u"n"_s, Op::Lte, {u"1.5"_s}},
             Case{u"n=gt.-2"_s, u"n"_s, Op::Gt, {u"-2"_s}},
             Case{u"n=gte.0"_s, u"n"_s, Op::Gte, {u"0"_s}},
             Case{u"s=in.(a, \"b,c\" ,d)"_s, u"s"_s, Op::In, {u"a"_s, u"b,c"_s, u"d"_s}},
             Case{u"s=in.(a,\"b c\")"_s, u"s"_s, Op::In, {u"a"_s, u"b c"_s}},
             Case{u"s=eq.\"a=b.c\""_s, u"s"_s, Op::Eq, {u"a=b.c"_s}},
             Case{u"s=eq."_s, u"s"_s, Op::Eq, {u""_s}},
         }) {
        const ChangeFilter filter = ChangeFilter::parse(c.text);
        EXPECT_EQ(filter.column(), c.column) << c.text.toStdString();
        EXPECT_EQ(filter.op(), c.op) << c.text.toStdString();
        EXPECT_EQ(filter.values(), c.values) << c.text.toStdString();
    }
}

// Each text must throw ParseError: empty text, no '=', an empty column, no operator, an unknown
// operator, an upper-case operator, "in" without parentheses, and an unclosed list. If parse
// returns instead, the case fails.
TEST(ChangeFilter, RejectsMalformedFilters) {
    for (const QString &text : {u""_s, u"to_user"_s, u"=eq.1"_s, u"to_user=1"_s, u"to_user=like.a*"_s,
                                u"to_user=EQ.1"_s, u"s=in.a,b"_s, u"s=in.(a,b"_s}) {
        try {
            ChangeFilter::parse(text);
            ADD_FAILURE() << "accepted " << text.toStdString();
        } catch (const ChangeFilter::ParseError &error) {
            EXPECT_TRUE(QString::fromUtf8(error.what()).startsWith(u"Error parsing `filter` params: "_s))
                << error.what();
        }
    }
}

// These values parse as text, so the type error only shows up at bind: "abc" is not a number, "1x"
// is not a uuid, and "maybe" is not a boolean.
TEST(ChangeFilter, BindRejectsValuesOfTheWrongType) {
    for (const auto &[text, kind] :
         {std::pair{u"id=eq.abc"_s, Kind::Number}, std::pair{u"id=eq.1x"_s, Kind::Uuid},
          std::pair{u"b=eq.maybe"_s, Kind::Boolean}}) {
        ChangeFilter filter = ChangeFilter::parse(text);
        EXPECT_THROW(filter.bind(kind), ChangeFilter::ParseError) << text.toStdString();
    }
}

// Comparison follows the column type. uuids match regardless of letter case. 42.0 equals int8 42,
// and 2.50 equals numeric 2.5. A quoted and an unquoted emoji are the same text. "t" is a true
// bool. A jsonb filter value matches an equal object. A null or absent column matches neither eq
// nor neq, so "note=neq.x" is false.
TEST(ChangeFilter, MatchesRecordValuesByColumnType) {
    const QJsonObject record = QJsonDocument::fromJson(R"({
        "id": 42, "price": 2.5, "to_user": "3f1c0f9e-7a51-4b6e-9c1e-8f7d2a6b5c4d", "emoji": "🎉",
        "done": true, "note": null, "settings": {"style": "rain"}})")
                                   .object();
    struct Case {
        QString filter;
        QString type;
        bool matches;
    };
    for (const Case &c : {
             Case{u"to_user=eq.3F1C0F9E-7A51-4B6E-9C1E-8F7D2A6B5C4D"_s, u"uuid"_s, true},
             Case{u"to_user=eq.3f1c0f9e-7a51-4b6e-9c1e-8f7d2a6b5c4e"_s, u"uuid"_s, false},
             Case{u"to_user=neq.3f1c0f9e-7a51-4b6e-9c1e-8f7d2a6b5c4e"_s, u"uuid"_s, true},
             Case{u"id=eq.42.0"_s, u"int8"_s, true},
             Case{u"id=eq.4"_s, u"int8"_s, false},
             Case{u"id=gt.9"_s, u"int8"_s, true},
             Case{u"id=lt.100"_s, u"int8"_s, true},
             Case{u"id=lte.41"_s, u"int8"_s, false},
             Case{u"id=gte.42"_s, u"int8"_s, true},
             Case{u"id=in.(1,42,7)"_s, u"int8"_s, true},
             Case{u"id=in.(1,7)"_s, u"int8"_s, false},
             Case{u"price=lt.10"_s, u"numeric"_s, true},
             Case{u"price=eq.2.50"_s, u"numeric"_s, true},
             Case{u"emoji=eq.🎉"_s, u"text"_s, true},
             Case{u"emoji=eq.\"🎉\""_s, u"text"_s, true},
             Case{u"emoji=in.(a,🎉)"_s, u"text"_s, true},
             Case{u"emoji=neq.🎉"_s, u"text"_s, false},
             Case{u"done=eq.t"_s, u"bool"_s, true},
             Case{u"done=eq.false"_s, u"bool"_s, false},
             Case{u"note=eq."_s, u"text"_s, false},
             Case{u"note=neq.x"_s, u"text"_s, false},
             Case{u"missing=neq.x"_s, u"text"_s, false},
             Case{u"settings=eq.{\"style\":\"rain\"}"_s, u"jsonb"_s, true},
         }) {
        ChangeFilter filter = ChangeFilter::parse(c.filter);
        // kindOfType maps the type name ("uuid", "int8", "numeric", "text", "bool", "jsonb") to
        // the Kind that bind needs before matches can be called.
        filter.bind(ChangeFilter::kindOfType(c.type));
        EXPECT_EQ(filter.matches(record), c.matches) << c.filter.toStdString();
    }
}
