// Realtime at scale: thousands of subscribed WebSocket clients spread over several plimzet-server
// processes on one PostgreSQL, each client joined to its own "plimzets:to:<id>" channel (filtered to
// its own to_user, as the app subscribes), heartbeating as clients do, while plimzets are inserted
// to random recipients at a steady rate. Prints how many arrived (none may be lost, misdelivered
// or doubled), the delivery latency from the COMMIT being sent and from its acknowledgement, the
// servers' memory per subscriber, and the CPU every process on the server side used.
//
//   realtime_scale_bench [--subscribers 10000] [--processes 2] [--rate 500] [--seconds 20]
//                        [--inserters 4] [--heartbeat-s 25] [--idle-seconds 10] [--port 30395]
//
// It starts its own servers and cluster in a scratch folder; the first server owns the cluster and
// the others reach it as an existing engine.

#include "BenchBackend.h"
#include "BenchProcess.h"
#include "InboxJoin.h"
#include "WebSocketSwarm.h"

#include <QCoreApplication>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <libpq-fe.h>
#include <memory>
#include <mutex>
#include <random>
#include <stdexcept>
#include <thread>
#include <unordered_map>

using namespace Qt::StringLiterals;
using namespace plimzet::server;
using plimzet::bench::cpuSeconds;
using plimzet::bench::loadAverage;
using plimzet::bench::parentOf;
using plimzet::bench::percentile;
using plimzet::bench::residentKb;
using plimzet::bench::treeCpuSeconds;
using Clock = std::chrono::steady_clock;

namespace {

// Every failure becomes an exception, so main's single catch prints it and exits with status 1.
// The Servers destructor still runs as the stack unwinds.
[[noreturn]] void fail(const std::string &message) {
    throw std::runtime_error(message);
}

// Converts a steady-clock span to fractional milliseconds, so sub-millisecond latencies keep their
// precision in the percentiles. For example, 1500 microseconds gives 1.5.
double milliseconds(Clock::duration duration) {
    return std::chrono::duration<double, std::milli>(duration).count();
}

// Defaults that parse overrides from the command line. After parse, every field except port and
// idleSeconds is at least 1.
struct Settings {
    int subscribers = 10000;
    int processes = 2;
    int rate = 500;
    int seconds = 20;
    int inserters = 4;
    int heartbeatSeconds = 25;
    // Of the first server; the others take the ports after it. Below the range Linux hands out to
    // outgoing connections, which the thousands of clients take from.
    int port = 30395;
    // Length of the quiet phase after everyone has joined, when only heartbeats flow. It is also
    // the divisor that turns that phase's CPU seconds into cores busy.
    int idleSeconds = 10;
};

// One committed plimzet as its inserting thread saw it. It holds the id the insert returned and
// the recipient's index into userIds, which is also the index of the client subscribed for that
// user. It also holds the moments just before the COMMIT was sent and just after its answer came
// back.
struct Insert {
    QByteArray id;
    int recipient = 0;
    Clock::time_point commitSent;
    Clock::time_point acknowledged;
};

// One postgres_changes frame as a client received it: the record id it carried, the index of the
// client that read it, and when the swarm read it off the socket.
struct Arrival {
    QByteArray id;
    int client = 0;
    Clock::time_point read;
};

// What the swarm's thread records; read by the main thread only after the swarm has stopped,
// apart from the counters.
struct Observed {
    // Successful joins counted per server, indexed as client % processes. This is the same rule
    // that gives each client its server's port.
    std::vector<std::atomic<int>> joinedPerProcess;
    std::atomic<int> joined{0};
    std::atomic<int> arrived{0};
    std::atomic<int> refused{0};
    // Appended to only from the swarm's callback. The main thread walks it only after
    // swarm.stop().
    std::vector<Arrival> arrivals;
    // Every phx_reply whose ref is not "1". With one join per client, these are the heartbeat
    // answers.
    qint64 heartbeatReplies = 0;

    // The atomic vector gets its size once, here, because std::atomic can be neither copied nor
    // moved, so the vector cannot grow later.
    explicit Observed(int processes) : joinedPerProcess(static_cast<std::size_t>(processes)) {}
};

// Sends one statement and waits for its answer; throws with the server's message on failure.
PGresult *run(PGconn *connection, const char *sql, const std::vector<const char *> &params = {}) {
    // Text-format parameters and results (null types, lengths and formats, result format 0). Each
    // call sends one statement, so begin, insert and commit each make their own round trip.
    PGresult *result = PQexecParams(connection, sql, static_cast<int>(params.size()), nullptr, params.data(),
                                    nullptr, nullptr, 0);
    const ExecStatusType status = PQresultStatus(result);
    // The insert with returning gives TUPLES_OK and the other statements give COMMAND_OK. Any
    // other status frees the result and throws with the connection's error text.
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
        const std::string message = PQerrorMessage(connection);
        PQclear(result);
        fail("insert failed: " + message);
    }
    return result;
}

// One inserting connection: plimzet k (k = first, first + step, …) at start + k / rate, to a random
// recipient, as begin / insert / commit so that the COMMIT's sending and its answer can be timed.
std::vector<Insert> insertShare(const QByteArray &conninfo, const QList<QByteArray> &userIds,
                                const QByteArray &sender, int first, int step, int total, int rate,
                                Clock::time_point start, std::string &error) {
    // This thread's inserts in commit order. Whatever was committed before a failure is kept and
    // returned.
    std::vector<Insert> done;
    PGconn *connection = PQconnectdb(conninfo.constData());
    // The share runs on its own thread, so a failure ends it and is handed back through error
    // instead of escaping. The main thread raises it after the run.
    try {
        if (PQstatus(connection) != CONNECTION_OK)
            fail(std::string("cannot connect: ") + PQerrorMessage(connection));
        for (int k = first; k < total; k += step) {
            // Each insert is scheduled on an absolute timeline, not after the previous one, so a
            // slow commit does not shift the rest. With rate 500, k = 1000 waits until start + 2
            // s; a thread that is behind inserts at once.
            std::this_thread::sleep_until(start + std::chrono::microseconds(qint64(k) * 1000000 / rate));
            // Seeding with k makes each plimzet's recipient depend only on its number and the user
            // count. So the same rate, seconds and subscribers pick the same recipients whatever
            // the number of inserters.
            std::mt19937 random(static_cast<unsigned>(k) * 7919u + 17u);
            Insert insert;
            // The recipient indexes the same sender-less userIds list the clients were built from,
            // so recipient i is client i.
            insert.recipient = static_cast<int>(random() % static_cast<unsigned>(userIds.size()));
            PQclear(run(connection, "begin"));
            PGresult *row =
                run(connection,
                    "insert into public.plimzets (from_user, to_user, emoji, settings) values "
                    "($1, $2, '🎉', '{\"intensity\":\"medium\",\"duration\":\"short\",\"style\":\"rain\"}') "
                    "returning id",
                    {sender.constData(), userIds[insert.recipient].constData()});
            // The id from returning is the key later matched against the record id of each
            // postgres_changes frame.
            insert.id = QByteArray(PQgetvalue(row, 0, 0));
            PQclear(row);
            // The two timestamps bracket only the COMMIT. Delivery latency can then be measured
            // from either end, and their difference is the commit round trip printed later.
            insert.commitSent = Clock::now();
            PQclear(run(connection, "commit"));
            insert.acknowledged = Clock::now();
            done.push_back(std::move(insert));
        }
    } catch (const std::exception &e) {
        error = e.what();
    }
    // Reached after success and after a caught failure alike, so the connection is finished either
    // way.
    PQfinish(connection);
    return done;
}

// CPU time of this whole process, user plus system, in seconds. It covers the swarm's thread and
// the inserter threads, which is the bench's own share printed at the end.
double ownCpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Reads the eight integer options through readIntOptions. Port and idle seconds are not
// range-checked here.
Settings parse(const QStringList &args) {
    Settings settings;
    plimzet::bench::readIntOptions(args, {{u"--subscribers", &settings.subscribers},
                                          {u"--processes", &settings.processes},
                                          {u"--rate", &settings.rate},
                                          {u"--seconds", &settings.seconds},
                                          {u"--inserters", &settings.inserters},
                                          {u"--heartbeat-s", &settings.heartbeatSeconds},
                                          {u"--port", &settings.port},
                                          {u"--idle-seconds", &settings.idleSeconds}});
    if (settings.subscribers < 1 || settings.processes < 1 || settings.rate < 1 || settings.seconds < 1 ||
        settings.inserters < 1 || settings.heartbeatSeconds < 1)
        fail("every option takes a positive number");
    return settings;
}

// The servers of one run; the first owns the cluster, so the others stop before it.
struct Servers : std::vector<std::unique_ptr<BenchBackend>> {
    ~Servers() {
        while (!empty())
            pop_back();
    }
};

void bench(const Settings &settings) {
    // Thousands of client sockets live in this process, so the open-file limit is raised before
    // any of them connect.
    plimzet::bench::raiseOpenFileLimit();
    Servers servers;
    for (int p = 0; p < settings.processes; ++p) {
        auto server = std::make_unique<BenchBackend>();
        const auto port = static_cast<quint16>(settings.port + p);
        // Server 0 is started with no env file and makes the cluster; the rest join its database
        // on consecutive ports. For example, port 30395 with 3 processes gives 30395, 30396 and
        // 30397.
        if (p == 0)
            server->start(QString(), port);
        else
            server->startBeside(*servers.front(), port);
        servers.push_back(std::move(server));
    }
    const BenchBackend &first = *servers.front();

    PgConnection admin(first.conninfo());
    auto opened = admin.open();
    QCoro::waitFor(opened);
    // The admin connection's backend process is a child of the postmaster. Measuring the
    // postmaster's tree later therefore covers every PostgreSQL process.
    const qint64 postmaster =
        parentOf(BenchBackend::exec(admin, "select pg_backend_pid()").value(0, 0).toLongLong());
    // One user more than there are subscribers is created, and the last becomes the sender. So no
    // client is subscribed as the sender.
    QList<QByteArray> userIds = BenchBackend::createUsers(admin, settings.subscribers + 1, "sc");
    const QByteArray sender = userIds.takeLast();

    const QByteArray anonKey = first.anonKey();
    std::vector<WebSocketSwarm::Client> clients;
    // Client i goes to server i % processes, each joining with a token for its own user. With 2
    // processes, even clients reach the first server and odd ones the second.
    for (int i = 0; i < settings.subscribers; ++i) {
        const QString id = QString::fromLatin1(userIds[i]);
        const QByteArray token = first.accessToken(id);
        clients.push_back({servers[static_cast<std::size_t>(i % settings.processes)]->port(),
                           "/realtime/v1/websocket?apikey=" + anonKey + "&vsn=2.0.0", inboxJoin(id, token)});
    }

    Observed observed(settings.processes);
    // Sized for the expected arrivals plus slack, so the swarm's thread rarely reallocates during
    // the measured window.
    observed.arrivals.reserve(static_cast<std::size_t>(settings.rate) * settings.seconds + 1024);
    // Each frame is a JSON array whose index 1 is the ref, 3 the event and 4 the payload. A reply
    // to ref "1" is the join, counted per server when ok and otherwise as refused; other replies
    // are heartbeat answers. postgres_changes frames record the id with the client and read time.
    auto onText = [&](int client, std::string_view text, Clock::time_point read) {
        const QJsonArray frame =
            QJsonDocument::fromJson(QByteArray::fromRawData(text.data(), qsizetype(text.size()))).array();
        const QString event = frame.at(3).toString();
        if (event == u"phx_reply") {
            const bool ok = frame.at(4)[u"status"] == QJsonValue(u"ok"_s);
            if (frame.at(1) == QJsonValue(u"1"_s)) {
                if (ok) {
                    ++observed.joined;
                    ++observed.joinedPerProcess[static_cast<std::size_t>(client % settings.processes)];
                } else
                    ++observed.refused;
            } else
                ++observed.heartbeatReplies;
        } else if (event == u"postgres_changes") {
            const QJsonObject record = frame.at(4)[u"data"][u"record"].toObject();
            observed.arrivals.push_back({record.value(u"id").toString().toLatin1(), client, read});
            ++observed.arrived;
        }
    };
    WebSocketSwarm::Options options;
    options.heartbeatPeriod = std::chrono::seconds(settings.heartbeatSeconds);
    WebSocketSwarm swarm(std::move(clients), options, onText);

    std::printf("realtime at scale: %d subscribers over %d server processes, %d plimzets/s for %d s "
                "(%d inserting connections), heartbeats every %d s\nload average at start: %s\n",
                settings.subscribers, settings.processes, settings.rate, settings.seconds, settings.inserters,
                settings.heartbeatSeconds, loadAverage().constData());
    std::fflush(stdout);

    // Memory is sampled once a tenth of the subscribers have joined and again when all have, so
    // that what a process holds anyway (pools, caches, the first connections) is left out.
    std::vector<long> rssEarly(servers.size()), rssFull(servers.size());
    std::vector<int> joinedEarly(servers.size()), joinedFull(servers.size());
    const Clock::time_point joinStart = Clock::now();
    swarm.start();
    // A tenth of the subscribers, at least one: 10000 gives 1000 and 5 gives 1.
    const int early = std::max(settings.subscribers / 10, 1);
    // Joins, refusals and failed connections count together, so the waits end once every client
    // has settled, not only when all succeed.
    const auto joinedOrGone = [&](int count) {
        return observed.joined.load() + observed.refused.load() + swarm.failed() >= count;
    };
    // The limit is in milliseconds, as the later seconds * 1000 shows: 2 minutes for the early
    // mark, 5 for all.
    plimzet::bench::spinUntil([&] { return joinedOrGone(early); }, 120000);
    for (std::size_t p = 0; p < servers.size(); ++p) {
        joinedEarly[p] = observed.joinedPerProcess[p].load();
        rssEarly[p] = residentKb(servers[p]->processId());
    }
    plimzet::bench::spinUntil([&] { return joinedOrGone(settings.subscribers); }, 300000);
    const double joinSeconds = std::chrono::duration<double>(Clock::now() - joinStart).count();
    // Let the join replies and allocations settle before reading memory.
    plimzet::bench::spinUntil([] { return false; }, 1000);
    for (std::size_t p = 0; p < servers.size(); ++p) {
        joinedFull[p] = observed.joinedPerProcess[p].load();
        rssFull[p] = residentKb(servers[p]->processId());
    }
    std::printf("joined: %d of %d in %.1f s (%d refused, %d connections failed)\n", observed.joined.load(),
                settings.subscribers, joinSeconds, observed.refused.load(), swarm.failed());
    for (std::size_t p = 0; p < servers.size(); ++p) {
        // Memory per subscriber is the growth between the two samples divided by the joins in
        // between. For example, 500 joined at 120000 kB and 5000 at 165000 kB gives 45000 / 4500 =
        // 10.0 KB; with no joins added it prints 0.
        const int added = joinedFull[p] - joinedEarly[p];
        std::printf("server %zu memory: %.1f KB per subscriber (resident %ld kB with %d subscribers, "
                    "%ld kB with %d)\n",
                    p + 1, added > 0 ? double(rssFull[p] - rssEarly[p]) / added : 0.0, rssEarly[p],
                    joinedEarly[p], rssFull[p], joinedFull[p]);
    }
    std::fflush(stdout);
    // A partial join ends the run only after the join and memory figures are printed, so they are
    // still seen.
    if (observed.joined.load() != settings.subscribers)
        fail("not every subscriber joined");

    // What connected users cost while nobody sends anything: their heartbeats.
    {
        // Each server's CPU and the PostgreSQL tree's are read before and after idleSeconds of
        // doing nothing. The difference over the interval is cores busy: 0.5 CPU seconds over 10 s
        // prints 0.050.
        std::vector<double> idleBefore;
        for (const auto &server : servers)
            idleBefore.push_back(cpuSeconds(server->processId()));
        const double clusterIdleBefore = treeCpuSeconds(postmaster);
        const qint64 heartbeatsBefore = swarm.heartbeatsSent();
        plimzet::bench::spinUntil([] { return false; }, settings.idleSeconds * 1000);
        std::printf("idle for %d s with every subscriber connected (%lld heartbeats; cores busy):",
                    settings.idleSeconds, static_cast<long long>(swarm.heartbeatsSent() - heartbeatsBefore));
        for (std::size_t p = 0; p < servers.size(); ++p)
            std::printf(" server %zu %.3f,", p + 1,
                        (cpuSeconds(servers[p]->processId()) - idleBefore[p]) / settings.idleSeconds);
        std::printf(" PostgreSQL %.3f\n",
                    (treeCpuSeconds(postmaster) - clusterIdleBefore) / settings.idleSeconds);
        std::fflush(stdout);
    }

    // Baselines for the measured window, taken just before the inserter threads start.
    std::vector<double> cpuBefore;
    for (const auto &server : servers)
        cpuBefore.push_back(cpuSeconds(server->processId()));
    const double clusterBefore = treeCpuSeconds(postmaster);
    const double ownBefore = ownCpuSeconds();
    const QByteArray loadBefore = loadAverage();

    // For example, 500/s for 20 s gives 10000 plimzets, dealt round-robin: with 4 inserters thread
    // j takes j, j+4, j+8 and so on.
    const int total = settings.rate * settings.seconds;
    std::vector<std::vector<Insert>> shares(static_cast<std::size_t>(settings.inserters));
    std::vector<std::string> errors(static_cast<std::size_t>(settings.inserters));
    std::vector<std::thread> inserters;
    // All threads share one start 100 ms ahead, leaving time to create them and connect before the
    // first scheduled insert.
    const Clock::time_point insertStart = Clock::now() + std::chrono::milliseconds(100);
    for (int j = 0; j < settings.inserters; ++j)
        inserters.emplace_back([&, j] {
            shares[std::size_t(j)] = insertShare(first.conninfo(), userIds, sender, j, settings.inserters,
                                                 total, settings.rate, insertStart, errors[std::size_t(j)]);
        });
    std::atomic<bool> insertsDone{false};
    // A helper thread joins the inserters, so the main thread stays in spinUntil until they finish
    // rather than blocking in join.
    std::thread joiner([&] {
        for (auto &thread : inserters)
            thread.join();
        insertsDone = true;
    });
    // Allows the run's length plus two minutes for the inserts to finish.
    plimzet::bench::spinUntil([&] { return insertsDone.load(); }, (settings.seconds + 120) * 1000);
    joiner.join();
    const double insertSeconds = std::chrono::duration<double>(Clock::now() - insertStart).count();
    // Up to 10 s more for late frames. Reaching total is only a stopping point, since duplicates
    // and misdeliveries are sorted out below.
    plimzet::bench::spinUntil([&] { return observed.arrived.load() >= total; }, 10000);

    std::vector<double> cpuUsed;
    for (std::size_t p = 0; p < servers.size(); ++p)
        cpuUsed.push_back(cpuSeconds(servers[p]->processId()) - cpuBefore[p]);
    const double clusterUsed = treeCpuSeconds(postmaster) - clusterBefore;
    const double ownUsed = ownCpuSeconds() - ownBefore;
    // The window runs from the scheduled first insert until now, including the wait for late
    // frames, and is the divisor for cores busy.
    const double windowSeconds = std::chrono::duration<double>(Clock::now() - insertStart).count();
    // Stopping the swarm first means its thread no longer appends to arrivals while they are
    // walked.
    swarm.stop();
    // Inserter errors are raised only now, once the swarm has stopped and the CPU figures are
    // taken.
    for (const std::string &error : errors)
        if (!error.empty())
            fail(error);

    // Every insert indexed by id. The pointers stay valid because shares is not changed
    // afterwards.
    std::unordered_map<std::string, const Insert *> inserted;
    for (const auto &share : shares)
        for (const Insert &insert : share)
            inserted.emplace(insert.id.toStdString(), &insert);
    std::vector<double> fromSent, fromAcknowledged, commitRoundTrip;
    std::unordered_map<std::string, int> seen;
    qint64 wrongClient = 0;
    for (const Arrival &arrival : observed.arrivals) {
        const auto found = inserted.find(arrival.id.toStdString());
        // An id this bench did not insert, or one read by a client other than its recipient's,
        // counts as misdelivered. It is kept out of both the latencies and seen.
        if (found == inserted.end() || found->second->recipient != arrival.client) {
            ++wrongClient;
            continue;
        }
        // Only the first arrival of an id gives latencies. Later ones only raise its count, so an
        // id seen 3 times adds 2 duplicates below.
        if (++seen[arrival.id.toStdString()] > 1)
            continue;
        fromSent.push_back(milliseconds(arrival.read - found->second->commitSent));
        fromAcknowledged.push_back(milliseconds(arrival.read - found->second->acknowledged));
    }
    for (const auto &[id, insert] : inserted)
        commitRoundTrip.push_back(milliseconds(insert->acknowledged - insert->commitSent));
    qint64 duplicates = 0;
    for (const auto &[id, count] : seen)
        duplicates += count - 1;

    std::printf("inserted: %zu plimzets in %.1f s (%.0f/s)\n", inserted.size(), insertSeconds,
                double(inserted.size()) / insertSeconds);
    // Lost is the inserted count minus the distinct ids delivered to the right client.
    std::printf("delivered: %zu of %zu (%zu lost, %lld misdelivered, %lld duplicates); %lld heartbeats sent, "
                "%lld answered\n",
                seen.size(), inserted.size(), inserted.size() - seen.size(),
                static_cast<long long>(wrongClient), static_cast<long long>(duplicates),
                static_cast<long long>(swarm.heartbeatsSent()),
                static_cast<long long>(observed.heartbeatReplies));
    // Guarded because max_element on an empty vector cannot be dereferenced. The other two vectors
    // are non-empty whenever fromSent is.
    if (!fromSent.empty()) {
        std::printf("COMMIT sent -> frame on the socket:          p50 %6.2f ms  p99 %6.2f ms  max %6.2f ms\n",
                    percentile(fromSent, 0.5), percentile(fromSent, 0.99),
                    *std::max_element(fromSent.begin(), fromSent.end()));
        std::printf("COMMIT acknowledged -> frame on the socket:  p50 %6.2f ms  p99 %6.2f ms  max %6.2f ms\n",
                    percentile(fromAcknowledged, 0.5), percentile(fromAcknowledged, 0.99),
                    *std::max_element(fromAcknowledged.begin(), fromAcknowledged.end()));
        std::printf("the COMMIT round trip itself:                p50 %6.2f ms  p99 %6.2f ms\n",
                    percentile(commitRoundTrip, 0.5), percentile(commitRoundTrip, 0.99));
    }
    // Each process's CPU is divided by the window to give cores busy: 6 CPU seconds over 20.5 s
    // prints 0.29.
    std::printf("CPU over the %.1f s of inserting and delivering (cores busy):", windowSeconds);
    for (std::size_t p = 0; p < servers.size(); ++p)
        std::printf(" server %zu %.2f,", p + 1, cpuUsed[p] / windowSeconds);
    std::printf(" PostgreSQL %.2f, this bench (clients and inserts) %.2f\n", clusterUsed / windowSeconds,
                ownUsed / windowSeconds);
    std::printf("load average before the inserts: %s; after: %s\n", loadBefore.constData(),
                loadAverage().constData());
    std::fflush(stdout);
}

} // namespace

// The QCoreApplication is built before parsing its arguments. Any exception from parsing or the
// run becomes a message on stderr and exit status 1.
int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    try {
        bench(parse(app.arguments()));
    } catch (const std::exception &error) {
        std::fprintf(stderr, "realtime_scale_bench: %s\n", error.what());
        return 1;
    }
    return 0;
}
