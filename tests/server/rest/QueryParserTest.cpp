/*
 * Unit tests for the REST layer's query-string parser: select lists, single column filters, and/or
 * trees, whole parameter sets and the error contract. Parsed structures are rendered back into
 * compact strings by two local render() overloads, so each case is one input and one expected
 * line. The whole-query test checks how parameters are sorted into root and embed options. The
 * error test checks that each rejected input raises RestError with status 400, code PGRST100 and
 * non-empty details.
 */
#include "rest/QueryParser.h"

#include "rest/RestError.h"

#include <gtest/gtest.h>

using namespace plimzet::server;

namespace {

// Compact renderings so that each case of a table fits on one line.
QString render(const QList<SelectItem> &items) {
    // Renders alias:name::cast!hint!inner(children) and always places the hint before !inner,
    // whatever the input order, so !inner!fk2 prints as !fk2!inner. Children are rendered
    // recursively only for embeds.
    QStringList parts;
    for (const SelectItem &item : items) {
        QString text = item.alias.isEmpty() ? item.name : item.alias + u':' + item.name;
        if (!item.cast.isEmpty())
            text += QStringLiteral("::") + item.cast;
        if (!item.hint.isEmpty())
            text += u'!' + item.hint;
        if (item.inner)
            text += u"!inner";
        if (item.kind == SelectItem::Kind::Embed)
            text += u'(' + render(item.children) + u')';
        parts.append(text);
    }
    return parts.join(u',');
}

QString render(const Condition &c) {
    QString text;
    if (c.kind == Condition::Kind::Leaf) {
        // Indexed by int(op), so this order has to follow the order of the operator enumerators.
        // Values are joined with '|' inside brackets, so in.(1,2) on column x prints as x in
        // [1|2].
        static const char *names[] = {"eq", "neq", "gt", "gte", "lt", "lte", "like", "ilike", "is", "in"};
        text = QStringLiteral("%1 %2 [%3]")
                   .arg(c.filter.column, QString::fromLatin1(names[int(c.filter.op)]),
                        c.filter.values.join(u'|'));
    } else {
        QStringList children;
        for (const Condition &child : c.children)
            children.append(render(child));
        text = QString::fromLatin1(c.kind == Condition::Kind::And ? "and(" : "or(") + children.join(u", ") +
               u')';
    }
    // Negation is printed as a prefix on the whole leaf or group, giving for example not and(...).
    return c.negated ? QStringLiteral("not ") + text : text;
}

struct Case {
    const char *input;
    const char *expected;
};

TEST(QueryParserTest, SelectLists) {
    // Quotes around names are dropped while commas and colons inside them survive, a !left
    // modifier leaves no hint behind, and an empty embed list still renders as t().
    const Case cases[] = {
        {"*", "*"},
        {"id,handle", "id,handle"},
        {"name:display_name,id::text", "name:display_name,id::text"},
        {"from_profile:profiles!friend_requests_from_user_fkey(id,handle)",
         "from_profile:profiles!friend_requests_from_user_fkey(id,handle)"},
        {"a:profiles!fk!inner(*),b:profiles!inner!fk2(id)",
         "a:profiles!fk!inner(*),b:profiles!fk2!inner(id)"},
        {"profiles!left(id)", "profiles(id)"},
        {"x:t(y:u(z))", "x:t(y:u(z))"},
        {"t()", "t()"},
        {"\"odd, name\"", "odd, name"},
        {"a:\"b:c\"", "a:b:c"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(render(QueryParser::parseSelect(QString::fromUtf8(c.input))), QString::fromUtf8(c.expected))
            << c.input;
}

TEST(QueryParserTest, Filters) {
    // Each case is a column and its parameter value. A leading not. negates the leaf, is.NULL is
    // normalized to lower-case null, and an empty eq. value is accepted. Inside in.(...), quoted
    // items may hold commas and backslash-escaped quotes, and unquoted commas outside in.() stay
    // part of the value.
    const struct {
        const char *column, *value, *expected;
    } cases[] = {
        {"id", "eq.5", "id eq [5]"},
        {"id", "not.eq.5", "not id eq [5]"},
        {"handle", "ilike.a_b", "handle ilike [a_b]"},
        {"handle", "like.*a.b*", "handle like [*a.b*]"},
        {"x", "eq.", "x eq []"},
        {"x", "eq.a,b(c)", "x eq [a,b(c)]"},
        {"x", "is.NULL", "x is [null]"},
        {"x", "not.is.true", "not x is [true]"},
        {"x", "in.(1,2,\"c,d\",\"e\\\"f\")", "x in [1|2|c,d|e\"f]"},
        {"x", "in.()", "x in []"},
        {"x", "gte.2026-01-01T00:00:00+00:00", "x gte [2026-01-01T00:00:00+00:00]"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(render(QueryParser::parseFilter(QString::fromUtf8(c.column), QString::fromUtf8(c.value))),
                  QString::fromUtf8(c.expected))
            << c.value;
}

TEST(QueryParserTest, LogicTrees) {
    // parseLogic is given the parenthesised value of an or parameter. not. may prefix a group as
    // well as a leaf's operator, and a quoted value may hold ',' and ')' without ending the group.
    const Case cases[] = {
        {"(a.eq.1,b.eq.2)", "or(a eq [1], b eq [2])"},
        {"(and(from_user.eq.u1,to_user.eq.u2),and(from_user.eq.u2,to_user.eq.u1))",
         "or(and(from_user eq [u1], to_user eq [u2]), and(from_user eq [u2], to_user eq [u1]))"},
        {"(age.eq.14,not.and(age.gte.11,age.lte.17))",
         "or(age eq [14], not and(age gte [11], age lte [17]))"},
        {"(a.not.eq.1,b.in.(1,2),c.is.null)", "or(not a eq [1], b in [1|2], c is [null])"},
        {"(a.eq.\"x,y)\",b.like.*z*)", "or(a eq [x,y)], b like [*z*])"},
        {"(a.eq.1,or(b.eq.2,c.eq.3))", "or(a eq [1], or(b eq [2], c eq [3]))"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(render(QueryParser::parseLogic(Condition::Kind::Or, false, QString::fromUtf8(c.input))),
                  QString::fromUtf8(c.expected))
            << c.input;
}

TEST(QueryParserTest, WholeQueryGroupsParametersByResource) {
    // Mixes root filters, logic keys, ordering, paging, keys scoped to embed a by an a. prefix, an
    // apikey to be ignored and a partly quoted columns list.
    const RestQuery query = QueryParser::parse({
        {QStringLiteral("select"), QStringLiteral("id,a:profiles!fk(id)")},
        {QStringLiteral("or"), QStringLiteral("(x.eq.1,y.eq.2)")},
        {QStringLiteral("status"), QStringLiteral("eq.pending")},
        {QStringLiteral("order"), QStringLiteral("created_at.desc.nullslast,id")},
        {QStringLiteral("limit"), QStringLiteral("20")},
        {QStringLiteral("offset"), QStringLiteral("40")},
        {QStringLiteral("a.handle"), QStringLiteral("eq.z")},
        {QStringLiteral("a.order"), QStringLiteral("id.asc")},
        {QStringLiteral("not.and"), QStringLiteral("(x.eq.1,y.eq.2)")},
        {QStringLiteral("apikey"), QStringLiteral("ignored")},
        {QStringLiteral("columns"), QStringLiteral("a,\"b\"")},
    });
    // Root options live under the empty key, and conditions keep the order of their parameters.
    const ResourceOptions root = query.options.value(QString());
    ASSERT_EQ(root.conditions.size(), 3);
    EXPECT_EQ(render(root.conditions[0]), u"or(x eq [1], y eq [2])");
    EXPECT_EQ(render(root.conditions[1]), u"status eq [pending]");
    EXPECT_EQ(render(root.conditions[2]), u"not and(x eq [1], y eq [2])");
    ASSERT_EQ(root.order.size(), 2);
    // created_at.desc.nullslast gives descending with nulls last; a bare id gives ascending with
    // default null placement.
    EXPECT_EQ(root.order[0], (OrderTerm{QStringLiteral("created_at"), true, OrderTerm::Nulls::Last}));
    EXPECT_EQ(root.order[1], (OrderTerm{QStringLiteral("id"), false, OrderTerm::Nulls::Default}));
    EXPECT_EQ(root.limit, 20);
    EXPECT_EQ(root.offset, 40);
    const ResourceOptions embed = query.options.value(QStringLiteral("a"));
    ASSERT_EQ(embed.conditions.size(), 1);
    EXPECT_EQ(render(embed.conditions[0]), u"handle eq [z]");
    EXPECT_EQ(embed.order.size(), 1);
    EXPECT_EQ(query.columns, (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
    // Only the root and a have options, so apikey produced none.
    EXPECT_EQ(query.options.size(), 2);
}

// Deep nesting is refused rather than recursed into without bound.
TEST(QueryParserTest, NestingIsBounded) {
    // nestedSelect(2) is a(a(id)): depth counts the embed levels.
    const auto nestedSelect = [](int depth) {
        return QStringLiteral("a(").repeated(depth) + QStringLiteral("id") +
               QStringLiteral(")").repeated(depth);
    };
    // nestedOr(2) is (or(a.eq.1)): the outer parenthesis counts as one level, hence depth - 1
    // inner or( groups.
    const auto nestedOr = [](int depth) {
        return u'(' + QStringLiteral("or(").repeated(depth - 1) + QStringLiteral("a.eq.1") +
               QStringLiteral(")").repeated(depth);
    };
    EXPECT_NO_THROW(QueryParser::parseSelect(nestedSelect(16)));
    EXPECT_NO_THROW(QueryParser::parseLogic(Condition::Kind::Or, false, nestedOr(16)));
    // 16 levels pass and 17 fail for both grammars, so the limit sits exactly at 16; 200000 checks
    // that a far deeper input also ends in a RestError.
    for (int depth : {17, 200000}) {
        EXPECT_THROW(QueryParser::parseSelect(nestedSelect(depth)), RestError) << depth;
        EXPECT_THROW(QueryParser::parseLogic(Condition::Kind::Or, false, nestedOr(depth)), RestError)
            << depth;
    }
}

TEST(QueryParserTest, NoSelectMeansStar) {
    // An empty parameter list still yields a select of *, and selectGiven tells that it was
    // defaulted.
    const RestQuery query = QueryParser::parse({});
    EXPECT_FALSE(query.selectGiven);
    EXPECT_EQ(render(query.select), u"*");
}

TEST(QueryParserTest, SyntaxErrorsAreParseErrors) {
    // Each pair is parsed on its own. in.() passes as a filter value while and=() fails, and limit
    // rejects a negative number as well as a word.
    const std::pair<const char *, const char *> cases[] = {
        {"select", "id,"},
        {"select", "a:profiles!fk"},
        {"select", "profiles(id"},
        {"select", "id)"},
        {"select", "\"unterminated"},
        {"select", ""},
        {"id", "equals.5"},
        {"id", "5"},
        {"id", "eq"},
        {"id", "is.maybe"},
        {"id", "in.(1,2"},
        {"id", "in.1,2"},
        {"or", "a.eq.1,b.eq.2"},
        {"or", "(a.eq.1,b.eq.2"},
        {"or", "(a.eq.1))"},
        {"or", "(a.eq)"},
        {"or", "(not.a.eq.1)"},
        {"and", "()"},
        {"order", "id.sideways"},
        {"order", "id,"},
        {"limit", "ten"},
        {"limit", "-1"},
        {"offset", "1.5"},
        {"columns", "a,,b"},
    };
    for (const auto &[key, value] : cases) {
        // An exception of any other type is not caught here and fails the test through the
        // framework.
        try {
            QueryParser::parse({{QString::fromUtf8(key), QString::fromUtf8(value)}});
            ADD_FAILURE() << key << "=" << value << " parsed";
        } catch (const RestError &error) {
            EXPECT_EQ(error.status, 400) << key << "=" << value;
            EXPECT_EQ(error.code, u"PGRST100") << key << "=" << value;
            EXPECT_FALSE(error.details.toString().isEmpty()) << key << "=" << value;
        }
    }
}

} // namespace
