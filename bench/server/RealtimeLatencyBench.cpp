// Time from the commit of a plimzet insert to its arrival on the subscriber's socket, with 1 and
// with 500 subscribed clients (one user each, each channel filtered to its own to_user). Starts its
// own plimzet-server (with its own cluster) unless --env names a running one's backend.env.
//
//   realtime_latency_bench [--inserts 300] [--gap-ms 5] [--subscribers 1,500] [--env backend.env]

#include "BenchBackend.h"
#include "InboxJoin.h"
#include "pg/PgConnection.h"

#include <QCoreApplication>
#include <QCoroTimer>
#include <QDateTime>
#include <QEventLoop>
#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>
#include <QUrlQuery>
#include <QWebSocket>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <stdexcept>

using namespace Qt::StringLiterals;
using namespace plimzet::server;
using Clock = std::chrono::steady_clock;

namespace {

[[noreturn]] void fail(const std::string &message) {
    throw std::runtime_error(message);
}

// One statement on the bench's own connection, run to completion on a nested event loop.
// Runs the event loop, sleeping between events (never spinning: the machine's cores are what is
// measured), until done() or the time is up.
void waitFor(const std::function<bool()> &done, int timeoutMs) {
    // The 20 ms timer wakes WaitForMoreEvents even when nothing else happens, so done() and the
    // deadline are rechecked at least that often.
    QTimer tick;
    tick.start(20);
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done() && Clock::now() < deadline)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

// Takes the nearest rank from a sorted copy. 300 values at p = 0.99 give index 0.99*299 + 0.5 =
// 296.51, which truncates to 296. Empty input gives 0.
double percentile(std::vector<double> values, double p) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const auto index = static_cast<size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(index, values.size() - 1)];
}

struct User {
    QString id;
    // The bare access token, with no Bearer prefix, as inboxJoin sends it.
    QByteArray token;
};

// Shared between insertAll and run. finished tells run that the coroutine has ended, with or
// without an error.
struct Timings {
    QHash<QString, Clock::time_point> commits;      // COMMIT sent
    QHash<QString, Clock::time_point> acknowledged; // COMMIT answered
    std::vector<double> commitTimes;
    bool finished = false;
    std::string error;
};

// `inserts` plimzets from the sender, spread over the first `subscribers` users, gapMs apart.
QCoro::Task<void> insertAll(PgConnection &db, const QList<User> &users, const User &sender, int subscribers,
                            int inserts, int gapMs, Timings &timings) {
    try {
        // Recipients are taken round-robin. 300 inserts over 500 subscribers reach users 0 to 299
        // once each; over 1 subscriber, all of them go to user 0.
        for (int i = 0; i < inserts; ++i) {
            const User &to = users[i % subscribers];
            // An explicit transaction separates the COMMIT, so its round trip can be timed by
            // itself.
            PgStatement begin{"begin"};
            co_await db.exec(std::move(begin));
            PgStatement insert{
                "insert into public.plimzets (from_user, to_user, emoji, settings) values ($1, $2, '🎉', "
                "'{\"intensity\":\"medium\",\"duration\":\"short\",\"style\":\"rain\"}') returning id",
                {sender.id.toUtf8(), to.id.toUtf8()}};
            const PgResult inserted = co_await db.exec(std::move(insert));
            const QString id = QString::fromUtf8(inserted.value(0, 0));
            // Stamped just before COMMIT goes out; this is where the commit-to-socket latency
            // starts.
            const Clock::time_point commit = Clock::now();
            PgStatement commitStatement{"commit"};
            co_await db.exec(std::move(commitStatement));
            const Clock::time_point committed = Clock::now();
            timings.commits.insert(id, commit);
            timings.acknowledged.insert(id, committed);
            timings.commitTimes.push_back(
                std::chrono::duration<double, std::milli>(committed - commit).count());
            co_await QCoro::sleepFor(std::chrono::milliseconds(gapMs));
        }
    } catch (const std::exception &error) {
        // A failing statement stops the loop, and run reports the message.
        timings.error = error.what();
    }
    // Set on both the normal and the error path, so run's wait ends either way.
    timings.finished = true;
}

// One scenario: `subscribers` sockets, `inserts` plimzets spread over them, gapMs apart.
void run(const BenchBackend &backend, const QByteArray &anonKey, const QList<User> &users, const User &sender,
         int subscribers, int inserts, int gapMs) {
    std::vector<std::unique_ptr<QWebSocket>> sockets;
    int joined = 0;
    qint64 misdelivered = 0;
    QHash<QString, Clock::time_point> arrivals;
    // Socket i subscribes as user i, the same user insertAll addresses with i % subscribers.
    for (int i = 0; i < subscribers; ++i) {
        auto socket = std::make_unique<QWebSocket>();
        const User &user = users[i];
        QObject::connect(socket.get(), &QWebSocket::textMessageReceived, [&, user](const QString &text) {
            const Clock::time_point now = Clock::now();
            const QJsonArray frame = QJsonDocument::fromJson(text.toUtf8()).array();
            const QString event = frame.at(3).toString();
            // Any ok reply counts as a join, whatever its ref.
            if (event == u"phx_reply" && frame.at(4)[u"status"] == QJsonValue(u"ok"_s))
                ++joined;
            else if (event == u"postgres_changes") {
                const QJsonObject record = frame.at(4)[u"data"][u"record"].toObject();
                // A row whose to_user differs from this socket's user counts as misdelivered, but
                // its arrival time is still kept.
                if (record.value(u"to_user").toString() != user.id)
                    ++misdelivered;
                arrivals.insert(record.value(u"id").toString(), now);
            }
        });
        // The join goes out once the socket connects, with the user's own id and token.
        QObject::connect(socket.get(), &QWebSocket::connected, [&, raw = socket.get(), user] {
            raw->sendTextMessage(QString::fromUtf8(inboxJoin(user.id, user.token)));
        });
        QUrl url(u"ws://127.0.0.1/realtime/v1/websocket"_s);
        url.setPort(backend.port());
        url.setQuery(u"apikey=%1&vsn=2.0.0"_s.arg(QString::fromUtf8(anonKey)));
        socket->open(url);
        sockets.push_back(std::move(socket));
    }
    // Allows up to 30 s for every socket's join to be answered ok.
    waitFor([&] { return joined == subscribers; }, 30000);
    if (joined != subscribers)
        fail("only " + std::to_string(joined) + " of " + std::to_string(subscribers) + " sockets joined");

    // The inserts run on a connection of their own, never blocking the sockets' event loop.
    Timings timings;
    PgConnection db(backend.conninfo());
    auto opened = db.open();
    QCoro::waitFor(opened);
    // The task is not awaited; its statements advance while waitFor below runs the event loop.
    insertAll(db, users, sender, subscribers, inserts, gapMs, timings);
    // Ends when insertAll is done and as many rows have arrived as were committed, or after
    // inserts*(gapMs+20)+10000 ms, which is 17500 ms for 300 inserts 5 ms apart.
    waitFor([&] { return timings.finished && arrivals.size() >= timings.commits.size(); },
            inserts * (gapMs + 20) + 10000);
    if (!timings.error.empty())
        fail(timings.error);
    const auto &commits = timings.commits;
    const auto &acknowledged = timings.acknowledged;
    const auto &commitTimes = timings.commitTimes;

    std::vector<double> latencies, afterAck;
    // Only committed inserts that arrived are measured. The rest show as the gap between delivered
    // and committed in the summary line.
    for (auto it = commits.cbegin(); it != commits.cend(); ++it)
        if (const auto arrival = arrivals.constFind(it.key()); arrival != arrivals.cend()) {
            latencies.push_back(std::chrono::duration<double, std::milli>(*arrival - it.value()).count());
            afterAck.push_back(
                std::chrono::duration<double, std::milli>(*arrival - acknowledged.value(it.key())).count());
        }
    std::printf("%4d subscribers: %zu/%lld delivered%s\n"
                "     COMMIT sent -> frame on the socket:          p50 %6.2f ms  p99 %6.2f ms  max %6.2f ms\n"
                "     COMMIT acknowledged -> frame on the socket:  p50 %6.2f ms  p99 %6.2f ms\n"
                "     the COMMIT round trip itself (WAL flush):    p50 %6.2f ms  p99 %6.2f ms\n",
                subscribers, latencies.size(), static_cast<long long>(commits.size()),
                misdelivered ? qPrintable(u" (%1 sent to the wrong socket)"_s.arg(misdelivered)) : "",
                percentile(latencies, 0.5), percentile(latencies, 0.99),
                latencies.empty() ? 0.0 : *std::max_element(latencies.begin(), latencies.end()),
                percentile(afterAck, 0.5), percentile(afterAck, 0.99), percentile(commitTimes, 0.5),
                percentile(commitTimes, 0.99));
    std::fflush(stdout);
    for (auto &socket : sockets)
        socket->close();
    // Runs the event loop 200 ms more, so the close handshakes go out before the sockets are
    // destroyed.
    waitFor([] { return false; }, 200);
}

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    int inserts = 300;
    int gapMs = 5;
    QList<int> counts{1, 500};
    QString envFile;
    const QStringList args = app.arguments();
    // Options come in name-value pairs. An unknown name skips its value, and a trailing lone
    // argument is ignored.
    for (qsizetype i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == u"--inserts")
            inserts = args[i + 1].toInt();
        else if (args[i] == u"--gap-ms")
            gapMs = args[i + 1].toInt();
        else if (args[i] == u"--env")
            envFile = args[i + 1];
        else if (args[i] == u"--subscribers") {
            counts.clear();
            for (const QString &count : args[i + 1].split(u','))
                counts.append(count.toInt());
        }
    }
    try {
        BenchBackend backend;
        // Without --env, a server of its own is started on port 30393.
        backend.start(envFile, 30393);
        const QByteArray anonKey = backend.anonKey();

        // The sender and 500 recipients, each with a profile and an access token.
        PgConnection admin(backend.conninfo());
        auto opened = admin.open();
        QCoro::waitFor(opened);
        // Makes enough recipients for the largest scenario, since every scenario uses users from
        // index 0.
        const int recipients = *std::max_element(counts.begin(), counts.end());
        // The suffix varies by run, so handles differ between runs against the same database.
        const QByteArray suffix = QByteArray::number(QDateTime::currentMSecsSinceEpoch() % 100000000);
        QList<User> users;
        for (const QByteArray &id : BenchBackend::createUsers(admin, recipients + 1, "rb" + suffix))
            users.append({QString::fromLatin1(id), backend.accessToken(QString::fromLatin1(id))});
        // One extra user is made and the last id becomes the sender, leaving the recipients
        // indexed from 0.
        const User sender = users.takeLast();

        std::printf("realtime delivery latency, %d inserts %d ms apart per run\n", inserts, gapMs);
        // Scenarios run in the order given, each opening and closing its own sockets.
        for (const int count : std::as_const(counts))
            run(backend, anonKey, users, sender, count, inserts, gapMs);
    } catch (const std::exception &error) {
        std::fprintf(stderr, "realtime_latency_bench: %s\n", error.what());
        return 1;
    }
    return 0;
}
