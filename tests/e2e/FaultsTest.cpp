#include "Eventually.h"
#include "FaultRig.h"
#include "RecordingNotificationServer.h"
#include "TestPrinting.h"

#include <QDir>
#include <QElapsedTimer>
#include <algorithm>
#include <cstdio>
#include <gtest/gtest.h>

// A person's week in a minute and a half (FaultRig): the real program behind a proxy of the test's own,
// its server behind another in front of PostgreSQL, and friends sending a plimzet every two seconds
// while the network is cut, black-holed, slow, the machine sleeps longer than a token lives, the server
// restarts and the database is away for longer than a token refresh. Afterwards every plimzet the
// server took was played or announced exactly once, and the person's history holds all of them.
namespace {

const QString artifacts = QStringLiteral(PLIMZET_E2E_ARTIFACTS);

void spinFor(int ms) {
    eventually([] { return false; }, ms);
}

TEST(Faults, EveryPlimzetSentThroughAWeekOfFaultsArrivesExactlyOnce) {
    QDir().mkpath(artifacts);
    RecordingNotificationServer notifications;
    ASSERT_TRUE(notifications.isRegistered());
    FaultRig rig(10, artifacts + QStringLiteral("/faults-person.log"));
    const std::optional<QString> failure = rig.start();
    ASSERT_FALSE(failure) << failure->toStdString();

    rig.startSending(2000);
    spinFor(3000);
    for (const FaultRig::Fault &fault : rig.faults()) {
        SCOPED_TRACE(fault.name.toStdString());
        fault.begin();
        spinFor(fault.lastsMs);
        fault.end();
        QElapsedTimer ended;
        ended.start();
        const qsizetype before = rig.deliveryLines();
        // Back once something is delivered after the fault's end.
        const bool recovered = eventually([&] { return rig.deliveryLines() > before; }, 60000);
        std::printf("%s: next delivery %lld ms after the fault ended\n", qPrintable(fault.name),
                    recovered ? static_cast<long long>(ended.elapsed()) : -1LL);
        EXPECT_TRUE(recovered) << "nothing arrived after the fault ended";
        spinFor(2000);
    }
    rig.settle(60000);
    const QStringList &sent = rig.sent();
    const auto found = rig.deliveries();
    int lost = 0;
    int duplicated = 0;
    for (const QString &id : sent) {
        const auto &outcomes = found.value(id);
        lost += outcomes.empty() ? 1 : 0;
        duplicated += outcomes.size() > 1 ? 1 : 0;
        for (const FaultRig::Delivery &delivery : outcomes)
            EXPECT_TRUE(delivery.outcome == u"played" || delivery.outcome == u"announced")
                << delivery.outcome.toStdString();
    }
    std::printf("sent %lld (refused %d), lost %d, duplicated %d\n", static_cast<long long>(sent.size()),
                rig.refused(), lost, duplicated);
    EXPECT_GT(sent.size(), 15);
    EXPECT_EQ(lost, 0);
    EXPECT_EQ(duplicated, 0);
    EXPECT_EQ(found.size(), sent.size()) << "something arrived that was never sent";

    const QString history = rig.person().ask(QStringLiteral("history-ids"), QStringLiteral("history-ids"));
    for (const QString &id : sent)
        EXPECT_TRUE(history.contains(id)) << "the history lacks " << id.toStdString();
    if (lost || duplicated)
        rig.home().screenshot(artifacts + QStringLiteral("/faults-end.png"));
}

} // namespace
