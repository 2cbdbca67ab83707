/*
 * Tests HttpRequest's query and header lookups on requests built in memory, with no server.
 * queryItems() decodes the raw query into ordered pairs, and queryValue() returns the first match
 * or nullopt. header() and hasHeader() match names regardless of case.
 */
#include "http/HttpRequest.h"

#include <gtest/gtest.h>

using namespace plimzet::server;

namespace {

HttpRequest withQuery(const QByteArray &rawQuery) {
    HttpRequest request;
    request.rawQuery = rawQuery;
    return request;
}

// Clients encode spaces as '+' or as %20 and reserved characters as %XX: both must decode the same.
TEST(HttpRequestTest, QueryDecodesBothSpaceStylesAndPercentEscapes) {
    // '+' and %20 both become a space, %C3%A9 decodes as UTF-8 to one character, and 'flag'
    // without '=' gives an empty value, just like 'empty='.
    const HttpRequest request = withQuery("select=id,handle&or=(handle.ilike.*a+b*,display_name.ilike.*a%20b*"
                                          ")&handle=eq.caf%C3%A9&empty=&flag");
    const QList<std::pair<QString, QString>> expected{
        {"select", "id,handle"},
        {"or", "(handle.ilike.*a b*,display_name.ilike.*a b*)"},
        {"handle", QString::fromUtf8("eq.café")},
        {"empty", ""},
        {"flag", ""},
    };
    EXPECT_EQ(request.queryItems(), expected);
    EXPECT_EQ(request.queryValue(u"handle"), QString::fromUtf8("eq.café"));
    EXPECT_EQ(request.queryValue(u"missing"), std::nullopt);
}

TEST(HttpRequestTest, EncodedSeparatorsStayInsideTheirValue) {
    // %26, %3D and %2B are decoded only after the query is split on '&' and '=', so they stay
    // inside their value or name.
    const HttpRequest request = withQuery("filter=eq.a%26b%3Dc&a%2Bb=1&a=first&a=second");
    EXPECT_EQ(request.queryValue(u"filter"), "eq.a&b=c");
    EXPECT_EQ(request.queryValue(u"a+b"), "1");
    EXPECT_EQ(request.queryValue(u"a"), "first"); // the first of repeated parameters
}

TEST(HttpRequestTest, HeadersAreFoundWhateverTheirCase) {
    HttpRequest request;
    // prefer appears twice; header() must return the first of the two.
    request.headers = {{"apikey", "k1"}, {"prefer", "return=representation"}, {"prefer", "count=exact"}};
    EXPECT_EQ(request.header("ApiKey"), "k1");
    EXPECT_EQ(request.header("Prefer"), "return=representation");
    EXPECT_TRUE(request.hasHeader("PREFER"));
    EXPECT_FALSE(request.hasHeader("authorization"));
    EXPECT_TRUE(request.header("authorization").isEmpty());
}

} // namespace
