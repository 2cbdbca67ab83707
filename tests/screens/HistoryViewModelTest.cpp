/*
 * Tests the text of history rows and the HistoryViewModel list that shows them. The clock is
 * injected and fixed, so ages are exact. The loader stub records each request as "<limit> <friend
 * id or all>" and waits at a Gate of its own per load, in the order the loads started. Because the
 * stub copies `answer` only after its gate opens, each load returns whatever `answer` holds when
 * that load is released. This lets the tests finish loads out of order and check placeholders,
 * per-second age refresh, reloads that keep the old rows, error handling, and superseded loads.
 */
#include "screens/HistoryViewModel.h"

#include "Eventually.h"
#include "Gate.h"
#include "Records.h"
#include "records/PlimzetError.h"

#include <QTest>
#include <gtest/gtest.h>

using namespace plimzet;

namespace {

// 12:00 UTC is the fixed "now" that all the ages below are measured from.
const QDateTime now = QDateTime::fromString(QStringLiteral("2026-06-15T12:00:00Z"), Qt::ISODate);

// Builds a history item with a fixed emoji and fixed settings. Only the id, the two users, the
// creation time and the optional profiles vary between cases.
PlimzetWithProfiles itemOf(const QString &id, const QString &from, const QString &to,
                           const QString &createdAt, std::optional<PublicProfile> fromProfile,
                           std::optional<PublicProfile> toProfile) {
    PlimzetWithProfiles item;
    item.id = id;
    item.from_user = from;
    item.to_user = to;
    item.emoji = QStringLiteral("🎉");
    item.settings = {PlimzetIntensity::medium, PlimzetDuration::medium, PlimzetStyle::rain};
    item.created_at = createdAt;
    item.from_profile = std::move(fromProfile);
    item.to_profile = std::move(toProfile);
    return item;
}

const PublicProfile me = profileOf("id-me", "me", "Me");
const PublicProfile bob = profileOf("id-bob", "bob", "Bob Stone");

TEST(HistoryRows, ShowDirectionTheOtherPartyAndAge) {
    struct Case {
        const char *name;
        PlimzetWithProfiles item;
        QString first;
        QString second;
    };
    // The first line names the other party, with "To" when from_user is "id-me" and "From"
    // otherwise. The second line is the other party's handle and the age. Worked examples: 11:55
    // gives "5m ago"; 09:00:00.5+00:00 gives "2h ago", so fractions and offsets are parsed; 24
    // hours gives "1d ago"; the same instant gives "0s ago". An unreadable time leaves only "@bob
    // · ", and a missing profile reads "someone" and "@".
    const QList<Case> cases{
        {"sent", itemOf("p1", "id-me", "id-bob", "2026-06-15T11:55:00Z", me, bob), "To Bob Stone",
         "@bob · 5m ago"},
        {"received", itemOf("p2", "id-bob", "id-me", "2026-06-15T09:00:00.5+00:00", bob, me),
         "From Bob Stone", "@bob · 2h ago"},
        {"sender profile missing", itemOf("p3", "id-bob", "id-me", "2026-06-14T11:00:00Z", std::nullopt, me),
         "From someone", "@ · 1d ago"},
        {"recipient profile missing", itemOf("p4", "id-me", "id-x", "2026-06-15T12:00:00Z", me, std::nullopt),
         "To someone", "@ · 0s ago"},
        {"unreadable time", itemOf("p5", "id-bob", "id-me", "last tuesday", bob, me), "From Bob Stone",
         "@bob · "},
        {"to myself", itemOf("p6", "id-me", "id-me", "2026-06-15T11:59:30Z", me, me), "To Me",
         "@me · 30s ago"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(HistoryViewModel::firstLine(c.item, "id-me"), c.first) << c.name;
        EXPECT_EQ(HistoryViewModel::secondLine(c.item, "id-me", now), c.second) << c.name;
    }
}

// A history screen whose loads are held at a gate, answering with `answer`.
class HistoryScreen : public ::testing::Test {
protected:
    void SetUp() override {
        vm.setMeId("id-me");
        // The lambda reads the member each time it is called, so a test moves time by assigning
        // `clock`.
        vm.setClock([this] { return clock; });
        vm.setLoader(
            [this](int limit, std::optional<QString> with) -> QCoro::Task<QList<PlimzetWithProfiles>> {
                asked.append(QStringLiteral("%1 %2").arg(limit).arg(with.value_or("all")));
                // The fixture's vector owns each load's gate, so gates.at(i) is the i-th load
                // started.
                Gate *mine = gates.emplace_back(std::make_unique<Gate>()).get();
                co_await mine->pass();
                QList<PlimzetWithProfiles> copy = answer; // co_return would move the member out
                co_return copy;
            });
    }
    // Releases load i and lets its continuation and the model update run.
    void finishLoad(size_t i) {
        gates.at(i)->open();
        settle();
    }

    std::vector<std::unique_ptr<Gate>> gates;
    QDateTime clock = now;
    QList<PlimzetWithProfiles> answer;
    QStringList asked;
    HistoryViewModel vm;
};

// componentComplete starts the first load with limit 20 and the filter's friend id. "Loading…"
// shows while it waits, and the empty text then names the filtered handle.
TEST_F(HistoryScreen, ShowsLoadingThenTheEmptyText) {
    vm.setFilterFriendId("id-bob");
    vm.setFilterHandle("bob");
    vm.componentComplete();
    EXPECT_EQ(vm.placeholder(), "Loading…");
    EXPECT_EQ(vm.withLine(), "with @bob");
    finishLoad(0);
    EXPECT_EQ(vm.placeholder(), "No plimzets with @bob yet.");
    EXPECT_EQ(asked, QStringList{"20 id-bob"});

    // With no filter and a loader that returns at once, the result still arrives only after the
    // event loop runs, so settle() comes before the check.
    HistoryViewModel all;
    all.setLoader(
        [](int, std::optional<QString>) -> QCoro::Task<QList<PlimzetWithProfiles>> { co_return {}; });
    all.componentComplete();
    settle();
    EXPECT_EQ(all.placeholder(), "No plimzets yet.");
    EXPECT_EQ(all.withLine(), QString());
}

// Ages advance while the screen shows them; only rows whose text changed are reported.
TEST_F(HistoryScreen, AgesAdvanceWhileShown) {
    // Row 0 is 5 s old at `now`, and row 1 is exactly a day old.
    answer = {itemOf("p1", "id-bob", "id-me", "2026-06-15T11:59:55Z", bob, me),
              itemOf("p2", "id-me", "id-bob", "2026-06-14T12:00:00Z", me, bob)};
    vm.componentComplete();
    finishLoad(0);
    ASSERT_EQ(vm.rowCount(), 2);
    const auto second = [&](int row) {
        return vm.data(vm.index(row), HistoryViewModel::SecondLineRole).toString();
    };
    EXPECT_EQ(second(0), "@bob · 5s ago");
    QList<int> changedRows;
    QObject::connect(&vm, &QAbstractItemModel::dataChanged,
                     [&](const QModelIndex &from, const QModelIndex &to, const QList<int> &roles) {
                         EXPECT_EQ(from, to);
                         EXPECT_EQ(roles, QList<int>{HistoryViewModel::SecondLineRole});
                         changedRows.append(from.row());
                     });
    // One second later, row 0 changes from "5s ago" to "6s ago", but row 1 still reads "1d ago".
    // Only row 0 is reported, with only the second-line role.
    clock = now.addSecs(1);
    vm.refreshAges();
    EXPECT_EQ(second(0), "@bob · 6s ago");
    EXPECT_EQ(second(1), "@bob · 1d ago");
    EXPECT_EQ(changedRows, QList<int>{0}) << "a day-old row says the same and is left alone";

    // The screen's own timer does the same each second.
    clock = now.addSecs(65);
    // 11:59:55 to 12:01:05 is 70 s, which shows as "1m ago". The wait allows for the screen's own
    // once-a-second timer to run, without calling refreshAges.
    EXPECT_TRUE(eventually([&] { return second(0) == "@bob · 1m ago"; }, 2500));
}

// A new history version starts load 1 while the one existing row stays. Since rows are listed, the
// placeholder is empty instead of "Loading…".
TEST_F(HistoryScreen, ANewVersionReloadsWhileTheOldRowsStay) {
    answer = {itemOf("p1", "id-bob", "id-me", "2026-06-15T11:00:00Z", bob, me)};
    vm.componentComplete();
    finishLoad(0);
    ASSERT_EQ(vm.rowCount(), 1);
    // The new item, 1 s old, is prepended, so after the reload it is row 0 and reads "1s ago".
    answer.prepend(itemOf("p2", "id-bob", "id-me", "2026-06-15T11:59:59Z", bob, me));
    vm.setHistoryVersion(1);
    EXPECT_TRUE(vm.loading());
    EXPECT_EQ(vm.rowCount(), 1);
    EXPECT_EQ(vm.placeholder(), QString()); // no "Loading…" over a list
    finishLoad(1);
    EXPECT_FALSE(vm.loading());
    ASSERT_EQ(vm.rowCount(), 2);
    EXPECT_EQ(vm.data(vm.index(0), HistoryViewModel::RowIdRole).toString(), "p2");
    EXPECT_EQ(vm.data(vm.index(0), HistoryViewModel::SecondLineRole).toString(), "@bob · 1s ago");
}

// A failed reload sets the error, keeps the row, and ends loading. Version 2 starts load 2, whose
// success clears the error.
TEST_F(HistoryScreen, AFailedLoadKeepsThePreviousRowsAndTheNextSuccessClearsTheError) {
    answer = {itemOf("p1", "id-bob", "id-me", "2026-06-15T11:00:00Z", bob, me)};
    vm.componentComplete();
    finishLoad(0);
    vm.setHistoryVersion(1);
    gates.at(1)->fail(std::make_exception_ptr(PlimzetError(QStringLiteral("Could not reach the server."))));
    settle();
    EXPECT_EQ(vm.error(), "Could not reach the server.");
    EXPECT_EQ(vm.rowCount(), 1);
    EXPECT_FALSE(vm.loading());
    vm.setHistoryVersion(2);
    finishLoad(2);
    EXPECT_EQ(vm.error(), QString());
}

// componentComplete starts load 0, then version 1 starts load 1. Load 1 is released first and
// returns "old". Load 0 is released afterwards with an empty answer.
TEST_F(HistoryScreen, AnOlderLoadFinishingLastIsDropped) {
    vm.componentComplete();
    answer = {itemOf("old", "id-bob", "id-me", "2026-06-15T11:00:00Z", bob, me)};
    vm.setHistoryVersion(1);
    finishLoad(1);
    ASSERT_EQ(vm.rowCount(), 1);
    answer = {};
    finishLoad(0); // the superseded first load ends after the newer one
    // The row is still there, so the empty result from the superseded load was ignored rather than
    // applied.
    EXPECT_EQ(vm.rowCount(), 1);
    EXPECT_EQ(vm.data(vm.index(0), HistoryViewModel::RowIdRole).toString(), "old");
    EXPECT_FALSE(vm.loading());
}

} // namespace
