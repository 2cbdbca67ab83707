/*
 * Checks that committing rows into plimzets and friend_requests sends a JSON notification on the
 * plimzet_realtime channel, carrying the schema, table, change type, commit time and the row
 * itself. SetUp opens a writer and a listener session, seeds alice and bob through a World on the
 * writer, and only then has the listener run LISTEN. Each test seeds rows on the writer and pulls
 * payloads with nextAbout, which matches them by the record's id. TearDown deletes the two auth
 * users.
 */
#include "DbTest.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

namespace {

// Notifications are sent at commit, so this test commits its rows on one connection, listens on
// another, and removes what it made at the end.
class RealtimeTriggerTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto conninfo = DbSession::connectionString();
        // With no connection string the test is skipped before any session exists, which is why
        // TearDown checks writer before using it.
        if (!conninfo)
            GTEST_SKIP() << "no test database";
        writer = std::make_unique<DbSession>(*conninfo);
        listener = std::make_unique<DbSession>(*conninfo);
        World world(*writer);
        alice = world.person("alice");
        bob = world.person("bob");
        // Listening starts before any test row is made, so the inserts in each test body arrive on
        // this session.
        ASSERT_TRUE(listener->run("listen plimzet_realtime").ok());
    }

    void TearDown() override {
        if (writer)
            writer->run("delete from auth.users where id in ($1, $2)", {alice.id, bob.id});
    }

    // The next notification about one of this test's rows (other suites may insert meanwhile).
    QJsonObject nextAbout(const std::string &id) {
        // Each notification that names another id is read and dropped. The loop ends at the first
        // 5-second wait that brings nothing, and the empty object it then returns is what the
        // tests assert against.
        while (const auto payload = listener->nextNotification(std::chrono::seconds(5))) {
            const QJsonObject change = QJsonDocument::fromJson(QByteArray::fromStdString(*payload)).object();
            if (change["record"].toObject()["id"].toString().toStdString() == id)
                return change;
        }
        return {};
    }

    std::unique_ptr<DbSession> writer, listener;
    Person alice, bob;
};

TEST_F(RealtimeTriggerTest, InsertionsAreAnnouncedWithTheirRow) {
    World world(*writer);
    const std::string plimzet = world.plimzet(alice, bob);
    const std::string request = world.request(alice, bob);

    // Requires UTC in ISO 8601 with exactly three fractional digits and a trailing Z. A timestamp
    // with six fractional digits or an offset such as +00:00 fails.
    const QRegularExpression utcMillis(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$)");
    // nextAbout drops whatever it skips, so the plimzet's notification has to arrive before the
    // request's, which is the order they were inserted.
    for (const auto &[id, table] : {std::pair{plimzet, "plimzets"}, std::pair{request, "friend_requests"}}) {
        const QJsonObject change = nextAbout(id);
        ASSERT_FALSE(change.isEmpty()) << "no notification for " << table;
        EXPECT_EQ(change["schema"].toString(), "public");
        EXPECT_EQ(change["table"].toString(), table);
        EXPECT_EQ(change["type"].toString(), "INSERT");
        EXPECT_TRUE(utcMillis.match(change["commit_timestamp"].toString()).hasMatch())
            << change["commit_timestamp"].toString().toStdString();
        const QJsonObject record = change["record"].toObject();
        EXPECT_EQ(record["from_user"].toString().toStdString(), alice.id);
        EXPECT_EQ(record["to_user"].toString().toStdString(), bob.id);
    }
}

TEST_F(RealtimeTriggerTest, PlimzetRecordCarriesSettingsAsAnObject) {
    World world(*writer);
    const std::string id = world.plimzet(alice, bob);
    const QJsonObject record = nextAbout(id)["record"].toObject();
    // The expected emoji and style are the fixed values World::plimzet inserts.
    EXPECT_EQ(record["emoji"].toString(), "🎉");
    // Reading settings with toObject checks that it arrives as a nested JSON object and not as a
    // string holding JSON.
    EXPECT_EQ(record["settings"].toObject()["style"].toString(), "rain");
    EXPECT_TRUE(record["created_at"].isString());
}

} // namespace
