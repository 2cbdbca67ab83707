// What one plimzet costs the server side, as the app makes it happen: the sender calls the
// send-plimzet function over HTTP, the recipient's subscription receives the row over its
// WebSocket, and the recipient's app then reads its blocks, its mutes and the sender's name over
// REST. Every user is connected (each to its own "plimzets:to:<id>" channel, heartbeating), each
// has four friends, and plimzets go out at a steady rate from everyone to their friends, within
// the send limits. Prints the CPU of the server and of PostgreSQL per plimzet (and so plimzets per
// second per core of each), the stored size of a plimzet, and the send-to-arrival latency.
//
//   plimzet_capacity_bench [--users 600] [--rate 100] [--seconds 20] [--history 0] [--port 30405]
//
// It starts its own server and cluster in a scratch folder.

#include "BenchBackend.h"
#include "BenchProcess.h"
#include "InboxJoin.h"
#include "WebSocketSwarm.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrlQuery>
#include <cstdio>
#include <stdexcept>
#include <unordered_map>

using namespace Qt::StringLiterals;
using namespace plimzet::server;
using plimzet::bench::cpuSeconds;
using plimzet::bench::loadAverage;
using plimzet::bench::parentOf;
using plimzet::bench::percentile;
using plimzet::bench::treeCpuSeconds;
using Clock = std::chrono::steady_clock;

namespace {

// Every failure ends the bench by exception, which main catches and prints.
[[noreturn]] void fail(const std::string &message) {
    throw std::runtime_error(message);
}

// Defaults as listed; parse lets an --option of the same name override each.
struct Settings {
    int users = 600;
    int rate = 100;
    int seconds = 20;
    int port = 30405; // below the range Linux hands out to outgoing connections
    int history = 0;  // plimzets each user sent before the run (yesterday), for a database that has been used
};

Settings parse(const QStringList &args) {
    Settings settings;
    plimzet::bench::readIntOptions(args, {{u"--users", &settings.users},
                                          {u"--rate", &settings.rate},
                                          {u"--seconds", &settings.seconds},
                                          {u"--port", &settings.port},
                                          {u"--history", &settings.history}});
    // Five users is the least for which the ring built in bench gives each user four distinct
    // friends. Each user sends about rate*seconds/users plimzets over the run, and the check below
    // keeps that at 24 or fewer. The defaults give 2000 sends against a ceiling of 600*24 = 14400.
    if (settings.users < 5 || settings.rate < 1 || settings.seconds < 1 || settings.port < 1 ||
        settings.history < 0)
        fail("needs at least 5 users and a positive rate, duration and port");
    // Nobody may pass the send limits within the run (30 a minute, 10 a minute to one friend).
    if (settings.rate * settings.seconds > settings.users * 24)
        fail("too many plimzets for so few users: the send limits would refuse some");
    return settings;
}

struct User {
    QString id;
    QByteArray bearer; // "Bearer <access token>"
};

// Issues the sends and the recipients' reads over one QNetworkAccessManager, and keeps the counts
// that decide when the run has settled. send runs from the pacing timer and received through
// queued calls, both on the main thread's event loop.
class Run {
public:
    Run(const Settings &settings, const BenchBackend &backend, QList<User> users, QByteArray anonKey)
        : m_settings(settings), m_backend(backend), m_users(std::move(users)), m_anonKey(std::move(anonKey)) {
    }

    // Send number k goes from user k % count to one of its four ring friends, and the offset
    // advances each time k completes a round of all users. With count = 600, k = 601 gives sender
    // 1 with offset +2, so recipient 3. k = 1201 gives offset -1, so recipient 0. Adding count
    // before the last % keeps the index non-negative.
    void send(qint64 k) {
        const int count = static_cast<int>(m_users.size());
        const int sender = static_cast<int>(k % count);
        static constexpr int offsets[] = {1, 2, -1, -2};
        const int recipient = (sender + offsets[(k / count) % 4] + count) % count;
        QNetworkRequest request = requestFor(u"/functions/v1/send-plimzet"_s, m_users[sender]);
        request.setHeader(QNetworkRequest::ContentTypeHeader, u"application/json"_s);
        const QJsonObject body{{u"to_user_id"_s, m_users[recipient].id},
                               {u"emoji"_s, u"🎉"_s},
                               {u"settings"_s, QJsonObject{{u"intensity"_s, u"medium"_s},
                                                           {u"duration"_s, u"short"_s},
                                                           {u"style"_s, u"rain"_s}}}};
        QNetworkReply *reply = m_network.post(request, QJsonDocument(body).toJson(QJsonDocument::Compact));
        // Stamped after post returns, which only queues the request, so the latency covers the
        // whole HTTP exchange.
        const Clock::time_point sent = Clock::now();
        ++m_sendsOut;
        // The reply is its own context, so the handler goes away with it. A non-200 answer counts
        // as an error, and its plimzet is never matched to an arrival.
        QObject::connect(reply, &QNetworkReply::finished, reply, [this, reply, sent] {
            reply->deleteLater();
            --m_sendsOut;
            const QJsonObject answer = QJsonDocument::fromJson(reply->readAll()).object();
            const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            if (status != 200) {
                noteError("send-plimzet answered " + std::to_string(status));
                return;
            }
            ++m_sent;
            // Keyed by the id the function answers. An arrival with this id may already have been
            // recorded, which is harmless because latencies pairs them only at the end.
            m_sentAt.emplace(answer.value(u"id").toString().toStdString(), sent);
        });
    }

    // On the main thread, for a change a subscriber received: what the recipient's app reads.
    void received(int client, const QJsonObject &record, Clock::time_point read) {
        // Arrivals are counted and stamped by id even when the send's answer has not come back
        // yet.
        ++m_arrived;
        m_arrivals.emplace_back(record.value(u"id").toString().toStdString(), read);
        const User &recipient = m_users[client];
        const QString sender = record.value(u"from_user").toString();
        // These are the three reads the app makes for each arrival; each counts toward reads only
        // when it answers 200.
        for (const QString &path :
             {u"/rest/v1/blocks?select=blocked"_s, u"/rest/v1/mutes?select=muted_user"_s,
              u"/rest/v1/profiles?select=display_name,handle&id=eq."_s + sender}) {
            QNetworkReply *reply = m_network.get(requestFor(path, recipient));
            ++m_readsOut;
            QObject::connect(reply, &QNetworkReply::finished, reply, [this, reply] {
                reply->deleteLater();
                --m_readsOut;
                const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
                if (status == 200)
                    ++m_reads;
                else
                    noteError("a read answered " + std::to_string(status));
            });
        }
    }

    // Settled means no request is in flight, each of the total sends has either succeeded or been
    // counted among the errors, and at least as many rows have arrived as sends succeeded.
    bool settled(qint64 total) const {
        return m_sendsOut == 0 && m_readsOut == 0 && m_sent + m_errors >= total && m_arrived >= m_sent;
    }

    qint64 sent() const { return m_sent; }
    qint64 arrived() const { return m_arrived; }
    qint64 reads() const { return m_reads; }
    qint64 errors() const { return m_errors; }
    const std::string &firstError() const { return m_firstError; }

    // An arrival whose id no successful send answered is left out, so the percentiles cover
    // matched pairs only.
    std::vector<double> latencies() const {
        std::vector<double> values;
        for (const auto &[id, read] : m_arrivals)
            if (const auto sent = m_sentAt.find(id); sent != m_sentAt.end())
                values.push_back(std::chrono::duration<double, std::milli>(read - sent->second).count());
        return values;
    }

private:
    // HTTP/2 is turned off, so each request goes as HTTP/1.1 to the loopback port, carrying the
    // anon key and the user's bearer token.
    QNetworkRequest requestFor(const QString &path, const User &user) const {
        QNetworkRequest request(QUrl(u"http://127.0.0.1:%1%2"_s.arg(m_backend.port()).arg(path)));
        request.setRawHeader("apikey", m_anonKey);
        request.setRawHeader("Authorization", user.bearer);
        request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
        return request;
    }

    // Counts every error but keeps only the first message for the summary.
    void noteError(const std::string &error) {
        if (m_errors++ == 0)
            m_firstError = error;
    }

    const Settings &m_settings;
    const BenchBackend &m_backend;
    QList<User> m_users;
    QByteArray m_anonKey;
    QNetworkAccessManager m_network;
    qint64 m_sendsOut = 0, m_readsOut = 0, m_sent = 0, m_arrived = 0, m_reads = 0, m_errors = 0;
    std::string m_firstError;
    // The send is timed from the call; the function answers with the new row's id.
    std::unordered_map<std::string, Clock::time_point> m_sentAt;
    // Ids and read times in arrival order; latencies matches them against m_sentAt.
    std::vector<std::pair<std::string, Clock::time_point>> m_arrivals;
};

void bench(const Settings &settings) {
    // Every user keeps a WebSocket open, so the open-file limit is raised before anything
    // connects.
    plimzet::bench::raiseOpenFileLimit();
    BenchBackend backend;
    backend.start(QString(), static_cast<quint16>(settings.port));
    PgConnection admin(backend.conninfo());
    auto opened = admin.open();
    QCoro::waitFor(opened);
    // The parent of this connection's backend process is taken as the postmaster. CPU for its
    // process tree is the PostgreSQL share measured later.
    const qint64 postmaster =
        parentOf(BenchBackend::exec(admin, "select pg_backend_pid()").value(0, 0).toLongLong());

    // Users 0…n-1 in a ring, each a friend of the two before and the two after it.
    const QByteArrayList ids = BenchBackend::createUsers(admin, settings.users, "cap");
    QList<User> users;
    for (const QByteArray &id : ids)
        users.append({QString::fromLatin1(id), "Bearer " + backend.accessToken(QString::fromLatin1(id))});
    // Pairs each ring position n with n+1 and n+2 modulo the user count. least and greatest store
    // each pair in one orientation, and on conflict skips repeats. With 5 users, user 4 pairs with
    // 0 and 1 and user 3 with 4 and 0, so each user has four friends.
    BenchBackend::exec(
        admin,
        "with ids as (select id::uuid, ordinality - 1 as n from unnest($1::text[]) with ordinality id), "
        "pairs as (select a.id as a, b.id as b from ids a join ids b "
        "  on b.n = (a.n + 1) % $2 or b.n = (a.n + 2) % $2) "
        "insert into public.friendships (user_id_a, user_id_b) "
        "  select least(a, b), greatest(a, b) from pairs on conflict do nothing",
        {'{' + ids.join(',') + '}', QByteArray::number(settings.users)});

    if (settings.history > 0) {
        // Without triggers: the past is not announced to realtime subscribers.
        BenchBackend::exec(admin, "set session_replication_role = replica");
        // Inserts history/2 rows for each friendship, from the lower id to the higher, created one
        // day plus g seconds ago. That is users*2 friendships times history/2 rows: 600 users and
        // history 10 give 1200 * 5 = 6000 rows. An odd history rounds down.
        BenchBackend::exec(
            admin,
            "insert into public.plimzets (from_user, to_user, emoji, settings, created_at) "
            "select f.user_id_a, f.user_id_b, '🎉', '{\"intensity\":\"medium\",\"duration\":\"short\"}', "
            "  now() - interval '1 day' - g * interval '1 second' "
            "from public.friendships f, generate_series(1, $1::int / 2) g",
            {QByteArray::number(settings.history)});
        BenchBackend::exec(admin, "set session_replication_role = origin");
        // Refreshes the planner statistics after the bulk insert.
        BenchBackend::exec(admin, "analyze public.plimzets");
    }

    const QByteArray anonKey = backend.anonKey();
    std::vector<WebSocketSwarm::Client> clients;
    // The join carries the bare token: mid(7) drops the "Bearer " prefix.
    for (const User &user : std::as_const(users)) {
        clients.push_back({backend.port(), "/realtime/v1/websocket?apikey=" + anonKey + "&vsn=2.0.0",
                           inboxJoin(user.id, user.bearer.mid(7))});
    }

    Run run(settings, backend, users, anonKey);
    // Atomic because the swarm's callback increments it while spinUntil reads it.
    std::atomic<int> joined{0};
    // A main-thread object used only as the target of queued calls, so run.received executes on
    // the main thread's event loop.
    QObject context;
    WebSocketSwarm swarm(
        std::move(clients), {}, [&](int client, std::string_view text, Clock::time_point read) {
            const QJsonArray frame =
                QJsonDocument::fromJson(QByteArray::fromRawData(text.data(), qsizetype(text.size()))).array();
            const QString event = frame.at(3).toString();
            // Only an ok reply to join ref "1" counts as a join.
            if (event == u"phx_reply" && frame.at(1) == QJsonValue(u"1"_s) &&
                frame.at(4)[u"status"] == QJsonValue(u"ok"_s))
                ++joined;
            else if (event == u"postgres_changes") {
                const QJsonObject record = frame.at(4)[u"data"][u"record"].toObject();
                QMetaObject::invokeMethod(
                    &context, [&run, client, record, read] { run.received(client, record, read); },
                    Qt::QueuedConnection);
            }
        });
    swarm.start();
    // Waits up to 120 s until every client has joined or failed; a single failure then fails the
    // bench.
    plimzet::bench::spinUntil([&] { return joined.load() + swarm.failed() >= settings.users; }, 120000);
    if (joined.load() != settings.users)
        fail("only " + std::to_string(joined.load()) + " of " + std::to_string(settings.users) +
             " users joined");

    std::printf(
        "plimzet capacity: %d users connected, each with 4 friends and %d plimzets sent before; %d "
        "plimzets/s for %d s, each a send-plimzet call, a realtime delivery and the recipient's three reads\n"
        "load average at start: %s\n",
        settings.users, settings.history, settings.rate, settings.seconds, loadAverage().constData());
    std::fflush(stdout);

    // CPU is sampled before the first send and right after settling, so connecting and setup are
    // not charged to plimzets.
    const double serverBefore = cpuSeconds(backend.processId());
    const double clusterBefore = treeCpuSeconds(postmaster);
    const qint64 total = qint64(settings.rate) * settings.seconds;
    const Clock::time_point start = Clock::now();
    qint64 next = 0;
    QTimer pace;
    // Each tick sends every plimzet due by now, which is elapsed seconds times rate, capped at
    // total. At rate 100 and 0.255 s elapsed, numbers up to 24 have been sent, so a late tick
    // catches up rather than lowering the rate.
    QObject::connect(&pace, &QTimer::timeout, [&] {
        const auto elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        const qint64 due = std::min(total, static_cast<qint64>(elapsed * settings.rate));
        while (next < due)
            run.send(next++);
    });
    pace.start(2);
    // Allows the run's length plus 60 s for the last replies and arrivals.
    plimzet::bench::spinUntil([&] { return next >= total && run.settled(total); },
                              (settings.seconds + 60) * 1000);
    pace.stop();
    // The window runs until settling, so it includes the draining after the last send.
    const double window = std::chrono::duration<double>(Clock::now() - start).count();
    const double serverUsed = cpuSeconds(backend.processId()) - serverBefore;
    const double clusterUsed = treeCpuSeconds(postmaster) - clusterBefore;
    swarm.stop();

    const PgResult size = BenchBackend::exec(
        admin, "select pg_total_relation_size('public.plimzets'), (select count(*) from public.plimzets)");
    // The row count includes any history rows; max(1.0, …) avoids dividing by zero on an empty
    // table.
    const double bytesPerPlimzet = size.value(0, 0).toDouble() / std::max(1.0, size.value(0, 1).toDouble());

    // Per-plimzet CPU divides by the successful sends, taken as at least 1.
    const qint64 plimzets = std::max<qint64>(run.sent(), 1);
    const double serverMs = serverUsed * 1000 / double(plimzets),
                 clusterMs = clusterUsed * 1000 / double(plimzets);
    // Three reads are expected per arrival.
    std::printf("sent %lld of %lld in %.1f s; %lld arrived; %lld of %lld reads answered; %lld errors%s%s\n",
                static_cast<long long>(run.sent()), static_cast<long long>(total), window,
                static_cast<long long>(run.arrived()), static_cast<long long>(run.reads()),
                static_cast<long long>(run.arrived() * 3), static_cast<long long>(run.errors()),
                run.errors() ? " (first: " : "", run.errors() ? (run.firstError() + ")").c_str() : "");
    const std::vector<double> latencies = run.latencies();
    if (!latencies.empty())
        std::printf("send call -> frame on the recipient's socket: p50 %.2f ms, p99 %.2f ms\n",
                    percentile(latencies, 0.5), percentile(latencies, 0.99));
    std::printf(
        "CPU per plimzet: server %.3f ms, PostgreSQL %.3f ms (cores busy: server %.2f, PostgreSQL %.2f)\n",
        serverMs, clusterMs, serverUsed / window, clusterUsed / window);
    // Inverts the per-plimzet cost: 0.5 ms of server CPU per plimzet gives about 2000 plimzets/s
    // per core.
    std::printf(
        "so one core carries about %.0f plimzets/s of server work and %.0f plimzets/s of database work\n",
        1000 / serverMs, 1000 / clusterMs);
    std::printf("stored: %.0f bytes per plimzet (table, indexes and TOAST)\nload average at the end: %s\n",
                bytesPerPlimzet, loadAverage().constData());
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    try {
        bench(parse(app.arguments()));
    } catch (const std::exception &error) {
        std::fprintf(stderr, "plimzet_capacity_bench: %s\n", error.what());
        return 1;
    }
    return 0;
}
