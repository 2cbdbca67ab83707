/*
 * Checks the subscription index that matches a change, given as schema, table, event type and
 * record, against registered subscriptions. Each subscription has an event, a table in schema
 * public and an optional column filter, and matching() must return exactly those whose event,
 * table and filter accept the change. Results are compared as pointer lists sorted by address, so
 * the order in which the index returns hits does not matter. Each test owns its subscriptions
 * through unique_ptr while the index only receives raw pointers, so every object outlives its use
 * in the index.
 */
#include "realtime/SubscriptionIndex.h"

#include <gtest/gtest.h>

using namespace plimzet::server;

using namespace Qt::StringLiterals;

namespace {

// Builds a subscription in schema public. Without filter text the filter field stays as
// constructed; with it, the text is parsed and then bound to the column kind, so the compared
// value is read as text, number or UUID.
std::unique_ptr<Subscription> subscription(const QString &event, const QString &table,
                                           const QString &filter = {},
                                           ChangeFilter::Kind kind = ChangeFilter::Kind::Text) {
    auto result = std::make_unique<Subscription>();
    result->event = event;
    result->schema = u"public"_s;
    result->table = table;
    if (!filter.isEmpty()) {
        result->filter = ChangeFilter::parse(filter);
        result->filter->bind(kind);
    }
    return result;
}

class SubscriptionIndexTest : public testing::Test {
protected:
    // Sorting by pointer value gives a canonical order to compare against sorted().
    QList<Subscription *> matching(const QString &table, const QJsonObject &record,
                                   const QString &type = u"INSERT"_s) {
        QList<Subscription *> found = index.matching(u"public"_s, table, type, record);
        std::sort(found.begin(), found.end());
        return found;
    }
    static QList<Subscription *> sorted(QList<Subscription *> list) {
        std::sort(list.begin(), list.end());
        return list;
    }

    SubscriptionIndex index;
};

} // namespace

TEST_F(SubscriptionIndexTest, FindsHashedAndScannedSubscriptions) {
    const auto forA = subscription(u"INSERT"_s, u"plimzets"_s, u"to_user=eq.a"_s);
    const auto forAorB = subscription(u"*"_s, u"plimzets"_s, u"to_user=in.(a,b)"_s);
    const auto forB = subscription(u"INSERT"_s, u"plimzets"_s, u"to_user=eq.b"_s);
    const auto notA = subscription(u"INSERT"_s, u"plimzets"_s, u"to_user=neq.a"_s);
    const auto everything = subscription(u"INSERT"_s, u"plimzets"_s);
    const auto wholeSchema = subscription(u"*"_s, QString());
    const auto updates = subscription(u"UPDATE"_s, u"plimzets"_s, u"to_user=eq.a"_s);
    const auto otherTable = subscription(u"INSERT"_s, u"friend_requests"_s, u"to_user=eq.a"_s);
    for (const auto *s : {&forA, &forAorB, &forB, &notA, &everything, &wholeSchema, &updates, &otherTable})
        index.add(s->get());

    // For to_user a, forA and forAorB match on the value, and everything and wholeSchema match
    // with no filter (wholeSchema names no table at all). notA fails its neq, forB wants b,
    // updates wants UPDATE and otherTable is on another table.
    EXPECT_EQ(matching(u"plimzets"_s, {{u"to_user"_s, u"a"_s}}),
              sorted({forA.get(), forAorB.get(), everything.get(), wholeSchema.get()}));
    EXPECT_EQ(matching(u"plimzets"_s, {{u"to_user"_s, u"b"_s}}),
              sorted({forAorB.get(), forB.get(), notA.get(), everything.get(), wholeSchema.get()}));
    // An UPDATE leaves only the subscriptions whose event is * or UPDATE.
    EXPECT_EQ(matching(u"plimzets"_s, {{u"to_user"_s, u"a"_s}}, u"UPDATE"_s),
              sorted({forAorB.get(), wholeSchema.get(), updates.get()}));
    // With a null to_user every filtered subscription fails, neq.a included, so only the two
    // unfiltered ones remain.
    EXPECT_EQ(matching(u"plimzets"_s, {{u"to_user"_s, QJsonValue::Null}}),
              sorted({everything.get(), wholeSchema.get()}));
    // On another table only the table-less subscription and the one on that table apply.
    EXPECT_EQ(matching(u"friend_requests"_s, {{u"to_user"_s, u"a"_s}}),
              sorted({wholeSchema.get(), otherTable.get()}));
}

TEST_F(SubscriptionIndexTest, NumbersAndUuidsAreFoundInCanonicalForm) {
    // The filter is written 7.0 while the record holds the integer 7; bound as a number, both must
    // compare equal. Likewise the UUID is given in upper case and looked up in lower case.
    const auto byNumber = subscription(u"INSERT"_s, u"t"_s, u"n=eq.7.0"_s, ChangeFilter::Kind::Number);
    const auto byUuid = subscription(u"INSERT"_s, u"t"_s, u"u=eq.3F1C0F9E-7A51-4B6E-9C1E-8F7D2A6B5C4D"_s,
                                     ChangeFilter::Kind::Uuid);
    index.add(byNumber.get());
    index.add(byUuid.get());
    EXPECT_EQ(matching(u"t"_s, {{u"n"_s, 7}}), QList<Subscription *>{byNumber.get()});
    EXPECT_EQ(matching(u"t"_s, {{u"u"_s, u"3f1c0f9e-7a51-4b6e-9c1e-8f7d2a6b5c4d"_s}}),
              QList<Subscription *>{byUuid.get()});
}

TEST_F(SubscriptionIndexTest, RemovedSubscriptionsAreNoLongerFound) {
    const auto first = subscription(u"INSERT"_s, u"t"_s, u"to_user=eq.a"_s);
    // Two subscriptions with the same filter, so removing one must leave the other findable under
    // that value.
    const auto second = subscription(u"INSERT"_s, u"t"_s, u"to_user=eq.a"_s);
    const auto scanned = subscription(u"INSERT"_s, u"t"_s);
    for (const auto *s : {&first, &second, &scanned})
        index.add(s->get());
    index.remove(first.get());
    EXPECT_EQ(matching(u"t"_s, {{u"to_user"_s, u"a"_s}}), sorted({second.get(), scanned.get()}));
    index.remove(second.get());
    index.remove(scanned.get());
    EXPECT_TRUE(matching(u"t"_s, {{u"to_user"_s, u"a"_s}}).isEmpty());
    // After the last removal the index reports itself empty.
    EXPECT_TRUE(index.isEmpty());
}
