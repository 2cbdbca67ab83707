#include "realtime/DeliveryMark.h"

#include "core/ApplicationIdentity.h"

#include <QSettings>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace plimzet;

namespace {

class DeliveryMarkTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(home.isValid());
        qputenv("XDG_CONFIG_HOME", home.path().toUtf8());
        applyApplicationIdentity();
    }

    static Plimzet row(const char *id, const char *createdAt) {
        Plimzet plimzet;
        plimzet.id = QString::fromLatin1(id);
        plimzet.created_at = QString::fromLatin1(createdAt);
        return plimzet;
    }

    QTemporaryDir home;
};

// The mark outlives the process, per account; reading starts a window before the newest row, and
// the ids in that window are remembered so that a re-read skips them.
TEST_F(DeliveryMarkTest, SurvivesARestartPerAccountAndRemembersTheWindow) {
    {
        DeliveryMark mark(QStringLiteral("user-a"));
        EXPECT_FALSE(mark.known());
        EXPECT_FALSE(mark.fetchFrom());
        mark.startAt(row("p0", "2026-12-13T10:00:00.000000+00:00"));
        mark.record(row("p1", "2026-12-13T10:00:30.250000+00:00"));
        mark.record(row("p2", "2026-12-13T10:01:20+00:00"));
    }
    DeliveryMark again(QStringLiteral("user-a"));
    ASSERT_TRUE(again.known());
    EXPECT_EQ(again.fetchFrom(), QStringLiteral("2026-12-13T10:00:20.000000Z"));
    // p0 fell out of the window (more than a minute before the newest); p1 and p2 are in it.
    EXPECT_FALSE(again.handled(QStringLiteral("p0")));
    EXPECT_TRUE(again.handled(QStringLiteral("p1")));
    EXPECT_TRUE(again.handled(QStringLiteral("p2")));
    EXPECT_FALSE(DeliveryMark(QStringLiteral("user-b")).known());

    // A row older than the newest (committed late) is remembered without moving the mark back.
    again.record(row("late", "2026-12-13T10:01:10+00:00"));
    EXPECT_TRUE(DeliveryMark(QStringLiteral("user-a")).handled(QStringLiteral("late")));
    EXPECT_EQ(DeliveryMark(QStringLiteral("user-a")).fetchFrom(),
              QStringLiteral("2026-12-13T10:00:20.000000Z"));
}

// An account that never received anything starts at the beginning of time: whatever comes later
// is new. A stored value that cannot be read counts as no mark.
TEST_F(DeliveryMarkTest, NoRowsAtAllAndAnUnreadableStoreStartFromNothing) {
    DeliveryMark empty(QStringLiteral("user-c"));
    empty.startAt(std::nullopt);
    EXPECT_TRUE(DeliveryMark(QStringLiteral("user-c")).known());
    EXPECT_EQ(DeliveryMark(QStringLiteral("user-c")).fetchFrom(),
              QStringLiteral("1969-12-31T23:59:00.000000Z"));

    for (const char *stored : {"not json", "{\"newest\":\"yesterday\"}", "[]"}) {
        SCOPED_TRACE(stored);
        QSettings().setValue(QStringLiteral("plimzet.delivered/user-d"), QByteArray(stored));
        EXPECT_FALSE(DeliveryMark(QStringLiteral("user-d")).known());
    }
}

} // namespace
