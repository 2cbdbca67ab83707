/*
 * Exercises SqlCompiler against a small in-memory Catalog of four tables joined by foreign keys,
 * feeding it RestQuery values that QueryParser::parse builds from name/value pairs. Read tests
 * inspect the generated SQL text and its bound parameters. Embeds become row_to_json or json_agg
 * subqueries depending on cardinality, user values travel only as parameters, and paging adds
 * trailing parameters. Errors are observed as a thrown RestError whose status and code are
 * checked. The static writeBody is tested on its own, taking a CatalogTable and raw JSON text.
 */
#include "rest/SqlCompiler.h"

#include "rest/QueryParser.h"
#include "rest/RestError.h"

#include <QJsonArray>
#include <gtest/gtest.h>

using namespace plimzet::server;

namespace {

// Every column is typed "text" and the primary key is the only unique key, so uniqueness of a
// foreign-key column comes only from it being the whole primary key.
CatalogTable table(const QString &name, const QStringList &columns, const QStringList &primaryKey) {
    CatalogTable t;
    t.name = name;
    for (const QString &column : columns)
        t.columns.append({column, QStringLiteral("text")});
    t.primaryKey = primaryKey;
    t.uniqueKeys = {primaryKey};
    return t;
}

// The part of the app's schema that the embeds below walk through.
Catalog schema() {
    // friendships references profiles through two constraints, so an embed of profiles from
    // friendships needs a constraint name to pick one. friend_requests and friendships have no key
    // between them.
    Catalog catalog;
    catalog.addTable(table(QStringLiteral("profiles"),
                           {"id", "email", "handle", "display_name", "avatar_url", "created_at"}, {"id"}));
    catalog.addTable(table(QStringLiteral("friendships"), {"user_id_a", "user_id_b", "created_at"},
                           {"user_id_a", "user_id_b"}));
    catalog.addTable(table(QStringLiteral("friend_requests"),
                           {"id", "from_user", "to_user", "status", "created_at", "responded_at"}, {"id"}));
    catalog.addTable(table(QStringLiteral("settings"), {"user_id", "theme"}, {"user_id"}));
    catalog.addForeignKey({"friendships_user_id_a_fkey", "friendships", {"user_id_a"}, "profiles", {"id"}});
    catalog.addForeignKey({"friendships_user_id_b_fkey", "friendships", {"user_id_b"}, "profiles", {"id"}});
    catalog.addForeignKey(
        {"friend_requests_from_user_fkey", "friend_requests", {"from_user"}, "profiles", {"id"}});
    catalog.addForeignKey(
        {"friend_requests_to_user_fkey", "friend_requests", {"to_user"}, "profiles", {"id"}});
    catalog.addForeignKey({"settings_user_id_fkey", "settings", {"user_id"}, "profiles", {"id"}});
    return catalog;
}

RestQuery query(const QList<std::pair<QString, QString>> &items) {
    return QueryParser::parse(items);
}

// A null parameter shows as "<null>", so list comparisons can tell SQL NULL apart from an empty
// value.
QList<QByteArray> params(const CompiledQuery &compiled) {
    QList<QByteArray> out;
    for (const auto &p : compiled.statement.params)
        out.append(p.value_or("<null>"));
    return out;
}

const QString me = QStringLiteral("11111111-1111-1111-1111-111111111111");

TEST(SqlCompilerTest, FriendsQueryEmbedsBothProfilesAsObjects) {
    const Catalog catalog = schema();
    SqlCompiler compiler(catalog);
    const CompiledQuery compiled = compiler.read(
        QStringLiteral("friendships"),
        query({{"select", "user_id_a,user_id_b,created_at,a:profiles!friendships_user_id_a_fkey(id,handle),"
                          "b:profiles!friendships_user_id_b_fkey(id,handle)"},
               {"or", QStringLiteral("(user_id_a.eq.%1,user_id_b.eq.%1)").arg(me)}}),
        {});
    // The root table is aliased t1 and the embeds t2 and t3 in select order. Each join matches the
    // profile "id" to one of the two friendship columns.
    const QByteArray &sql = compiled.statement.sql;
    EXPECT_EQ(sql.count("row_to_json"), 2) << sql.constData();
    EXPECT_TRUE(sql.contains("t2.\"id\" = t1.\"user_id_a\"")) << sql.constData();
    EXPECT_TRUE(sql.contains("t3.\"id\" = t1.\"user_id_b\"")) << sql.constData();
    EXPECT_FALSE(sql.contains(me.toUtf8()));
    // Each occurrence of me in the "or" filter becomes its own parameter, never inline text. The
    // trailing "1000" appears even though no limit was requested.
    EXPECT_EQ(params(compiled), (QList<QByteArray>{me.toUtf8(), me.toUtf8(), "1000"}));
}

TEST(SqlCompilerTest, CardinalityDecidesObjectOrArray) {
    const Catalog catalog = schema();
    SqlCompiler compiler(catalog);
    // An embed from the foreign-key side ("friend_requests" to "profiles") is an object. From the
    // referenced side it is an array, whether it is chosen by constraint name or by column name
    // ("!from_user").
    const struct {
        const char *table, *select;
        bool array;
    } cases[] = {
        {"friend_requests", "id,from_profile:profiles!friend_requests_from_user_fkey(id)", false},
        {"profiles", "id,sent:friend_requests!friend_requests_from_user_fkey(id)", true},
        {"profiles", "id,friend_requests!from_user(id)", true},
        {"profiles", "id,settings(theme)", false}, // settings.user_id is its primary key: one-to-one
        {"settings", "theme,profiles(handle)", false},
    };
    for (const auto &c : cases) {
        const QByteArray sql =
            compiler.read(QString::fromUtf8(c.table), query({{"select", QString::fromUtf8(c.select)}}), {})
                .statement.sql;
        // The embedded row is aliased _t2, and exactly one of json_agg or row_to_json wraps it.
        EXPECT_EQ(sql.contains("json_agg(_t2)"), c.array) << c.select << "\n" << sql.constData();
        EXPECT_EQ(sql.contains("row_to_json(_t2)"), !c.array) << c.select;
    }
}

TEST(SqlCompilerTest, RejectsUnknownNamesAndRelationships) {
    const Catalog catalog = schema();
    SqlCompiler compiler(catalog);
    // Unknown table gives 404 PGRST205. An unknown column gives 400 42703 wherever it appears:
    // select, filter, "or", order, or an embed's own select. Two candidate keys give 300 PGRST201.
    // A missing relationship gives PGRST200, whether from a bad constraint name, unrelated tables
    // or an unknown table. A dotted filter key gives PGRST108, and an unparseable cast gives
    // PGRST100.
    const struct {
        const char *table;
        QList<std::pair<QString, QString>> items;
        int status;
        const char *code;
    } cases[] = {
        {"nope", {}, 404, "PGRST205"},
        {"profiles", {{"select", "id,secret"}}, 400, "42703"},
        {"profiles", {{"secret", "eq.1"}}, 400, "42703"},
        {"profiles", {{"or", "(id.eq.1,secret.eq.2)"}}, 400, "42703"},
        {"profiles", {{"order", "secret.desc"}}, 400, "42703"},
        {"friendships", {{"select", "a:profiles!friendships_user_id_a_fkey(id,secret)"}}, 400, "42703"},
        {"friendships", {{"select", "a:profiles(id)"}}, 300, "PGRST201"},
        {"friendships", {{"select", "a:profiles!no_such_fkey(id)"}}, 400, "PGRST200"},
        {"friendships", {{"select", "friend_requests(id)"}}, 400, "PGRST200"},
        {"friendships", {{"select", "x:nothing(id)"}}, 400, "PGRST200"},
        {"profiles", {{"x.handle", "eq.1"}}, 400, "PGRST108"},
        {"profiles", {{"select", "id::text;drop"}}, 400, "PGRST100"},
    };
    for (const auto &c : cases) {
        try {
            compiler.read(QString::fromUtf8(c.table), query(c.items), {});
            // ADD_FAILURE rather than FAIL keeps the loop running over the remaining cases.
            ADD_FAILURE() << c.table << " " << c.items.value(0).second.toStdString() << " compiled";
        } catch (const RestError &error) {
            EXPECT_EQ(error.status, c.status) << c.items.value(0).second.toStdString();
            EXPECT_EQ(error.code, QString::fromUtf8(c.code)) << c.items.value(0).second.toStdString();
        }
    }
}

TEST(SqlCompilerTest, AmbiguousEmbedListsTheCandidates) {
    const Catalog catalog = schema();
    try {
        SqlCompiler(catalog).read(QStringLiteral("friendships"), query({{"select", "profiles(id)"}}), {});
        FAIL() << "compiled";
    } catch (const RestError &error) {
        // The two friendship constraints to profiles yield two candidates in details, and the hint
        // spells out the disambiguated form.
        EXPECT_EQ(error.details.toArray().size(), 2);
        EXPECT_TRUE(error.hint->contains(u"'profiles!friendships_user_id_a_fkey'"));
    }
}

// Hostile text in values, aliases and casts never becomes SQL.
TEST(SqlCompilerTest, ValuesStayParameters) {
    const Catalog catalog = schema();
    SqlCompiler compiler(catalog);
    const QString evil = QStringLiteral("x'); DROP TABLE profiles; --");
    const CompiledQuery compiled =
        compiler.read(QStringLiteral("profiles"),
                      query({{"select", "\"a\\\"; DROP TABLE profiles; --\":handle"},
                             {"handle", "eq." + evil},
                             {"or", "(handle.in.(\"" + evil + "\",b),display_name.ilike.\"*" + evil + "*\")"},
                             {"id", "is.null"}}),
                      {.count = true});
    const QByteArray &sql = compiled.statement.sql;
    EXPECT_FALSE(sql.contains("DROP TABLE profiles; --'")) << sql.constData();
    // The alias is emitted as one quoted identifier with its inner quote doubled, so the text
    // after it stays part of the name.
    EXPECT_TRUE(sql.contains("AS \"a\"\"; DROP TABLE profiles; --\"")) << sql.constData();
    EXPECT_TRUE(sql.contains("\"id\" IS NULL"));
    // Parameters follow filter order: the eq value, the in list as one array literal, and the
    // ilike pattern with * turned into %, then the 1000 cap. is.null adds no parameter and
    // count=true adds none either.
    EXPECT_EQ(params(compiled), (QList<QByteArray>{evil.toUtf8(), "{\"" + evil.toUtf8() + "\",\"b\"}",
                                                   "%" + evil.toUtf8() + "%", "1000"}));
}

// The values of `in` travel as one array literal; quotes and backslashes inside them are escaped.
TEST(SqlCompilerTest, InListIsOneArrayParameter) {
    const Catalog catalog = schema();
    const CompiledQuery compiled = SqlCompiler(catalog).read(
        QStringLiteral("profiles"), query({{"handle", R"(in.(a,"b,c","d\"e",f\g,))"}}), {});
    EXPECT_TRUE(compiled.statement.sql.contains("t1.\"handle\" = ANY($1)"))
        << compiled.statement.sql.constData();
    // Quoted items keep their comma, the escaped quote is re-escaped, a bare backslash is doubled
    // and the trailing empty item becomes "".
    EXPECT_EQ(params(compiled).value(0), R"({"a","b,c","d\"e","f\\g",""})");
}

TEST(SqlCompilerTest, PagingAndCount) {
    const Catalog catalog = schema();
    SqlCompiler compiler(catalog);
    const CompiledQuery capped =
        compiler.read(QStringLiteral("profiles"),
                      query({{"limit", "5000"}, {"offset", "7"}, {"handle", "like.a*"}}), {.count = true});
    EXPECT_EQ(capped.offset, 7);
    // A limit of 5000 is bound as "1000", so requests above the cap are cut down to it. The offset
    // is bound after it and also reported in compiled.offset, and like's * becomes %.
    EXPECT_EQ(params(capped), (QList<QByteArray>{"a%", "1000", "7"}));
    // The total repeats the filters (same parameters) but not the paging.
    EXPECT_TRUE(capped.statement.sql.contains("(SELECT count(*) FROM \"public\".\"profiles\" AS t1 WHERE "
                                              "t1.\"handle\"::text LIKE $1)"))
        << capped.statement.sql.constData();
}

TEST(SqlCompilerTest, WriteBodies) {
    const Catalog catalog = schema();
    const CatalogTable &profiles = *catalog.table(QStringLiteral("profiles"));
    const WriteBody many = SqlCompiler::writeBody(
        profiles, R"([{"id":"1","handle":"a"},{"handle":"b","display_name":"B"}])", true, {});
    // Columns are gathered across all rows in first-seen order. QJsonObject iterates keys sorted,
    // so row one contributes handle before id, and row two adds display_name.
    EXPECT_EQ(many.columns, (QStringList{"handle", "id", "display_name"}));
    const WriteBody one = SqlCompiler::writeBody(profiles, R"({"handle":"a"})", false, {});
    // With arrays disallowed, a single object is still wrapped into a one-element array in
    // rowsJson.
    EXPECT_EQ(one.rowsJson, R"([{"handle":"a"}])");
    const WriteBody chosen = SqlCompiler::writeBody(profiles, R"([{"handle":"a","id":"1"}])", true,
                                                    QStringList{QStringLiteral("handle")});
    EXPECT_EQ(chosen.columns, QStringList{QStringLiteral("handle")});

    const struct {
        const char *body;
        bool allowArray;
        const char *code;
    } bad[] = {
        {"", true, "PGRST102"},
        {"{\"handle\":", true, "PGRST102"},
        {"\"text\"", true, "PGRST102"},
        {"[1,2]", true, "PGRST102"},
        {"[{\"handle\":\"a\"}]", false, "PGRST102"},
        {"{\"secret\":1}", true, "PGRST204"},
    };
    for (const auto &c : bad) {
        try {
            SqlCompiler::writeBody(profiles, c.body, c.allowArray, {});
            ADD_FAILURE() << c.body << " accepted";
        } catch (const RestError &error) {
            EXPECT_EQ(error.status, 400) << c.body;
            EXPECT_EQ(error.code, QString::fromUtf8(c.code)) << c.body;
        }
    }
}

} // namespace
