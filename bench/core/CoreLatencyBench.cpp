// The road of a plimzet between two app cores on this machine: from the sender's send call to the
// receiver's AppState handing the burst to the overlays (the confetti sink), over loopback through
// plimzet-server. The receiver (this process) is a real AppState signed in through the local
// identity page with 50 friends; the senders (a child process, so that neither side's event loop
// serves the other) are 20 friends sending 10 plimzets each, paced to stay under the rate limits
// (10 a minute to one friend). Both sides stamp CLOCK_MONOTONIC, shared by every process.
// Also prints the receiver's resident memory before signing in and after the plimzets.
// Where the server is comes from backend.env ($PLIMZET_TEST_ENV_FILE); run it through run-core-latency.
// Usage: core_latency_bench [plimzets]   (default 200; a multiple of 10)
#include "BenchProcess.h"
#include "IdentityProviderSignIn.h"
#include "TestAccounts.h"
#include "TestAwait.h"
#include "TestBackend.h"
#include "TestDb.h"
#include "TestUsers.h"
#include "backend/ProfileService.h"
#include "backend/SupabaseClient.h"
#include "core/AppState.h"
#include "core/ApplicationIdentity.h"
#include "realtime/RealtimeService.h"
#include "supabase/auth/MemorySessionStorage.h"
#include "supabase/realtime/RealtimeChannel.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QHash>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

using namespace plimzet;
using namespace plimzet::bench;

namespace {

constexpr int sendersCount = 20;
constexpr int friendsCount = 50;

qint64 nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The sending side: signs in the senders, prints their ids, waits for "go", then sends round-robin
// one plimzet every `gapMs`, printing "sent <emoji-index> <ns>" just before each call.
int runSenders(const QString &receiverId, int plimzets) {
    std::vector<std::unique_ptr<supabase::Client>> clients;
    for (int i = 0; i < sendersCount; ++i) {
        supabase::ClientOptions options;
        options.auth.storage = std::make_shared<supabase::MemorySessionStorage>();
        clients.push_back(std::make_unique<supabase::Client>(
            QUrl(TestBackend::url()), QString::fromUtf8(TestBackend::anonKey()), options));
        TestAccount account = TestAccount::fresh(QStringLiteral("snd"));
        const supabase::Session session =
            awaitTask(signInThroughIdentityProvider(clients.back()->auth(), account.email, account.name));
        TestDb().query("insert into public.profiles (id, handle, display_name) values ($1, $2, $3)",
                       {session.user.id.toLower().toUtf8(), account.handle.toUtf8(), account.name.toUtf8()});
        std::printf("sender %s\n", qPrintable(session.user.id.toLower()));
    }
    std::printf("ready\n");
    std::fflush(stdout);
    char line[16];
    if (!std::fgets(line, sizeof line, stdin))
        return 1;
    const supabase::FunctionInvokeOptions defaults;
    for (int i = 0; i < plimzets; ++i) {
        const QJsonObject settings{{"intensity", "small"}, {"duration", "brief"}, {"style", "rain"}};
        // Real emojis (the server takes nothing else); the receiver matches them by arrival order,
        // which the pacing keeps equal to the sending order.
        static const QStringList emojis{"🎉", "❤️", "✨", "🔥", "🌈", "🦄", "🍕", "🚀"};
        const QJsonObject body{
            {"to_user_id", receiverId}, {"emoji", emojis[i % emojis.size()]}, {"settings", settings}};
        std::printf("sent %d %lld\n", i, nowNs());
        std::fflush(stdout);
        try {
            awaitTask(clients[std::size_t(i % sendersCount)]->functions().invoke(
                QStringLiteral("send-plimzet"), body, defaults));
        } catch (const std::exception &error) {
            std::fprintf(stderr, "send %d failed: %s\n", i, error.what());
            return 1;
        }
        // Paced: 200 sends spread over about 40 s keep every sender under its per-friend limit.
        QEventLoop pause;
        QTimer::singleShot(200, &pause, &QEventLoop::quit);
        pause.exec();
    }
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    if (argc > 3 && QByteArray(argv[1]) == "--senders")
        return runSenders(QString::fromUtf8(argv[2]), atoi(argv[3]));
    const int plimzets = argc > 1 ? std::max(10, atoi(argv[1])) : 200;

    QTemporaryDir home;
    qputenv("XDG_CONFIG_HOME", home.path().toUtf8());
    applyApplicationIdentity();
    supabase::ClientOptions options;
    options.auth.storage = std::make_shared<supabase::MemorySessionStorage>();
    configureSupabaseClient(QUrl(TestBackend::url()), QString::fromUtf8(TestBackend::anonKey()), options);

    std::vector<qint64> playedAt;
    AppState &state = AppState::shared();
    state.setConfettiSink([&playedAt](const ConfettiRequest &) { playedAt.push_back(nowNs()); });
    state.start();
    spinUntil([&] { return state.phase() != AppState::Loading; }, 20000);
    const long rssSignedOut = residentKb();

    TestAccount me = TestAccount::fresh(QStringLiteral("rcv"));
    awaitTask(signInThroughIdentityProvider(supabaseClient().auth(), me.email, me.name));
    me.id = *currentUserId();
    awaitTask(ProfileService::createMyProfile(me.handle, me.name, std::nullopt));

    QProcess senders;
    senders.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    senders.start(QCoreApplication::applicationFilePath(), {"--senders", me.id, QString::number(plimzets)});
    QStringList senderIds;
    while (senders.waitForReadyRead(60000)) {
        bool ready = false;
        while (senders.canReadLine()) {
            const QByteArray line = senders.readLine().trimmed();
            if (line.startsWith("sender "))
                senderIds.append(QString::fromUtf8(line.mid(7)));
            ready = ready || line == "ready";
        }
        if (ready)
            break;
    }
    if (senderIds.size() != sendersCount) {
        std::fprintf(stderr, "the senders did not sign in\n");
        return 1;
    }
    for (const QString &id : senderIds)
        befriend(me.id, id);
    for (int i = sendersCount; i < friendsCount; ++i) {
        TestAccount other = TestAccount::fresh(QStringLiteral("frd"));
        const TestUser user = createTestUser(other.email);
        TestDb().query("insert into public.profiles (id, handle, display_name) values ($1, $2, $3)",
                       {user.id.toUtf8(), other.handle.toUtf8(), other.name.toUtf8()});
        befriend(me.id, user.id);
    }
    awaitTask(state.runLoadAuth());
    if (state.phase() != AppState::Ready || state.friends().size() != friendsCount) {
        std::fprintf(stderr, "the receiver is not ready with %d friends\n", friendsCount);
        return 1;
    }
    spinUntil(
        [] {
            const auto channels = supabaseClient().realtime().channels();
            return !channels.empty() && channels.front()->state() == supabase::ChannelState::Joined;
        },
        20000);

    QHash<int, qint64> sentAt;
    senders.write("go\n");
    const QDeadlineTimer deadline(std::chrono::minutes(3));
    while ((int(playedAt.size()) < plimzets || senders.state() != QProcess::NotRunning) &&
           !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
        while (senders.canReadLine()) {
            const QList<QByteArray> fields = senders.readLine().trimmed().split(' ');
            if (fields.size() == 3 && fields[0] == "sent")
                sentAt.insert(fields[1].toInt(), fields[2].toLongLong());
        }
    }
    while (senders.canReadLine()) {
        const QList<QByteArray> fields = senders.readLine().trimmed().split(' ');
        if (fields.size() == 3 && fields[0] == "sent")
            sentAt.insert(fields[1].toInt(), fields[2].toLongLong());
    }

    std::vector<double> latencies;
    for (int i = 0; i < int(playedAt.size()) && sentAt.contains(i); ++i)
        latencies.push_back(double(playedAt[std::size_t(i)] - sentAt.value(i)) / 1e6);
    std::sort(latencies.begin(), latencies.end());
    std::printf("send call -> receiver's confetti call: %zu of %d plimzets arrived\n", latencies.size(),
                plimzets);
    if (!latencies.empty())
        std::printf("  p50 %.2f ms, p99 %.2f ms, max %.2f ms\n", percentile(latencies, 0.5),
                    percentile(latencies, 0.99), latencies.back());
    const long rssAfter = residentKb();
    std::printf(
        "receiver resident memory: %ld kB before signing in, %ld kB signed in with %d friends after %d "
        "plimzets (+%ld kB)\n",
        rssSignedOut, rssAfter, friendsCount, int(latencies.size()), rssAfter - rssSignedOut);
    return latencies.size() == std::size_t(plimzets) ? 0 : 1;
}
