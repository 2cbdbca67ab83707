// REST benchmark: at N concurrent keep-alive connections on loopback, runs (a) the friends query
// (two embedded profiles) and (b) a single-row select through plimzet-server for a fixed time, then
// the same SQL straight through libpq (N connections, the same transaction the server runs, pipelined),
// and prints requests/s, p50, p99 and the ratios.
//
//   rest_bench [--seconds 10] [--connections 16] [--env <backend.env>]
//
// Without --env it starts its own plimzet-server (and cluster) in a scratch folder.

#include "BenchBackend.h"
#include "jwt/Jwt.h"
#include "pg/PgConnection.h"
#include "pg/PgSql.h"
#include "rest/Catalog.h"
#include "rest/QueryParser.h"
#include "rest/SqlCompiler.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrlQuery>
#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <libpq-fe.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdexcept>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace plimzet::server;

namespace {

using Clock = std::chrono::steady_clock;

struct Figures {
    double perSecond = 0;
    double p50 = 0, p99 = 0; // milliseconds
    qint64 failures = 0;
};

[[noreturn]] void fail(const std::string &message) {
    throw std::runtime_error(message);
}

// As supabase-js encodes query values.
QByteArray jsEncode(const QString &value) {
    return value.toUtf8().toPercentEncoding("*-._").replace("%20", "+");
}

int connectTo(quint16 port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

// Reads one HTTP response with Content-Length from a keep-alive socket; returns the status (0 on failure).
int readResponse(int fd, QByteArray &buffer, QByteArray *body) {
    char chunk[65536];
    qsizetype headerEnd;
    while ((headerEnd = buffer.indexOf("\r\n\r\n")) < 0) {
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0)
            return 0;
        buffer.append(chunk, n);
    }
    const QByteArray head = buffer.left(headerEnd).toLower();
    const qsizetype at = head.indexOf("\r\ncontent-length:");
    const qsizetype length =
        at < 0 ? 0 : head.mid(at + 17, head.indexOf("\r\n", at + 2) - at - 17).trimmed().toLongLong();
    while (buffer.size() < headerEnd + 4 + length) {
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0)
            return 0;
        buffer.append(chunk, n);
    }
    if (body)
        *body = buffer.mid(headerEnd + 4, length);
    const int status = head.mid(9, 3).toInt();
    buffer.remove(0, headerEnd + 4 + length);
    return status;
}

Figures summarise(std::vector<std::vector<double>> &perThread, double seconds, qint64 failures) {
    std::vector<double> all;
    for (auto &samples : perThread)
        all.insert(all.end(), samples.begin(), samples.end());
    std::sort(all.begin(), all.end());
    Figures f;
    f.failures = failures;
    if (all.empty())
        return f;
    f.perSecond = double(all.size()) / seconds;
    f.p50 = all[all.size() / 2];
    f.p99 = all[std::min(all.size() - 1, all.size() * 99 / 100)];
    return f;
}

// Runs `work` on `threads` threads for `seconds`; each call returns false on failure.
template <typename Setup> Figures drive(int threads, double seconds, Setup setup) {
    std::vector<std::vector<double>> samples(threads);
    std::atomic<qint64> failures{0};
    std::atomic<bool> stop{false};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            auto work = setup();
            // A short warm-up that is not measured (connections, plans, caches).
            for (int i = 0; i < 20; ++i)
                work();
            while (!stop.load(std::memory_order_relaxed)) {
                const auto start = Clock::now();
                if (!work())
                    ++failures;
                samples[t].push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
            }
        });
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    stop = true;
    for (auto &w : workers)
        w.join();
    return summarise(samples, seconds, failures);
}

Figures viaHttp(const BenchBackend &backend, const QByteArray &request, int connections, double seconds) {
    return drive(connections, seconds, [&] {
        const int fd = connectTo(backend.port());
        if (fd < 0)
            fail("cannot connect to plimzet-server");
        return [fd, &request, buffer = QByteArray()]() mutable {
            if (::send(fd, request.constData(), request.size(), MSG_NOSIGNAL) != request.size())
                return false;
            return readResponse(fd, buffer, nullptr) == 200;
        };
    });
}

struct DirectStatements {
    QByteArray role, claims;
    PgStatement query;
};

// The server's transaction for one request, pipelined in one round trip.
Figures viaLibpq(const BenchBackend &backend, const DirectStatements &s, int connections, double seconds) {
    return drive(connections, seconds, [&] {
        PGconn *conn = PQconnectdb(backend.conninfo().constData());
        if (PQstatus(conn) != CONNECTION_OK)
            fail(std::string("libpq: ") + PQerrorMessage(conn));
        PQenterPipelineMode(conn);
        return [conn, &s]() {
            std::vector<const char *> values;
            for (const auto &p : s.query.params)
                values.push_back(p ? p->constData() : nullptr);
            const char *settings[] = {s.role.constData(), s.claims.constData()};
            PQsendQueryParams(conn, "BEGIN", 0, nullptr, nullptr, nullptr, nullptr, 0);
            PQsendQueryParams(conn, assumeRole(QString(), QByteArray()).sql.constData(), 2, nullptr, settings,
                              nullptr, nullptr, 0);
            PQsendQueryParams(conn, s.query.sql.constData(), int(values.size()), nullptr, values.data(),
                              nullptr, nullptr, 0);
            PQsendQueryParams(conn, "COMMIT", 0, nullptr, nullptr, nullptr, nullptr, 0);
            PQpipelineSync(conn);
            bool ok = true;
            for (int i = 0; i < 4; ++i) {
                while (PGresult *r = PQgetResult(conn)) {
                    const ExecStatusType status = PQresultStatus(r);
                    ok = ok && (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK);
                    PQclear(r);
                }
            }
            PGresult *sync = PQgetResult(conn); // the pipeline sync
            ok = ok && PQresultStatus(sync) == PGRES_PIPELINE_SYNC;
            PQclear(sync);
            return ok;
        };
    });
}

// The first value of one seeding statement.
QByteArray scalar(PgConnection &db, QByteArray sql, QList<std::optional<QByteArray>> params = {}) {
    const PgResult result = BenchBackend::exec(db, std::move(sql), std::move(params));
    return result.rowCount() ? result.value(0, 0) : QByteArray();
}

void print(const char *label, const Figures &server, const Figures &direct) {
    std::printf("%-22s server %8.0f req/s  p50 %6.2f ms  p99 %6.2f ms  (failures %lld)\n", label,
                server.perSecond, server.p50, server.p99, static_cast<long long>(server.failures));
    std::printf("%-22s libpq  %8.0f req/s  p50 %6.2f ms  p99 %6.2f ms  (failures %lld)\n", "",
                direct.perSecond, direct.p50, direct.p99, static_cast<long long>(direct.failures));
    std::printf("%-22s ratio server/libpq: latency p50 %.2fx, p99 %.2fx; throughput %.2fx\n", "",
                server.p50 / direct.p50, server.p99 / direct.p99, server.perSecond / direct.perSecond);
}

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    double seconds = 10;
    int connections = 16;
    QString envFile;
    const QStringList args = app.arguments();
    for (qsizetype i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == u"--seconds")
            seconds = args[i + 1].toDouble();
        else if (args[i] == u"--connections")
            connections = args[i + 1].toInt();
        else if (args[i] == u"--env")
            envFile = args[i + 1];
    }
    try {
        BenchBackend backend;
        backend.start(envFile, 54391);

        // Two friends with profiles.
        PgConnection admin(backend.conninfo());
        auto opened = admin.open();
        QCoro::waitFor(opened);
        const QByteArray suffix = QByteArray::number(QDateTime::currentMSecsSinceEpoch() % 100000000);
        QByteArrayList ids;
        for (const char *name : {"bench_a", "bench_b"}) {
            const QByteArray id = scalar(admin,
                                         "insert into auth.users (aud, role, email) values "
                                         "('authenticated', 'authenticated', $1) returning id",
                                         {name + suffix + "@example.test"});
            scalar(admin, "insert into public.profiles (id, handle, display_name) values ($1, $2, $3)",
                   {id, name + suffix, "Bench " + QByteArray(name)});
            ids.append(id);
        }
        std::sort(ids.begin(), ids.end());
        scalar(admin, "insert into public.friendships (user_id_a, user_id_b) values ($1, $2)",
               {ids[0], ids[1]});
        const Catalog catalog = Catalog::fromJson(scalar(admin, Catalog::loadSql()));

        const qint64 now = QDateTime::currentSecsSinceEpoch();
        const QJsonObject claims{{"sub", QString::fromUtf8(ids[0])},
                                 {"role", "authenticated"},
                                 {"aud", "authenticated"},
                                 {"iat", now},
                                 {"exp", now + 3600},
                                 {"email", "bench@example.test"}};
        const QByteArray token = Jwt::signHs256(claims, backend.secret());
        const QString me = QString::fromUtf8(ids[0]);
        const QString profile = QStringLiteral("(id,handle,display_name,avatar_url,created_at)");
        const QList<std::pair<QString, QString>> friends = {
            {"select", "user_id_a,user_id_b,created_at,a:profiles!friendships_user_id_a_fkey" + profile +
                           ",b:profiles!friendships_user_id_b_fkey" + profile},
            {"or", QStringLiteral("(user_id_a.eq.%1,user_id_b.eq.%1)").arg(me)}};
        const QList<std::pair<QString, QString>> single = {{"select", "*"}, {"id", "eq." + me}};

        const auto httpRequest = [&](const char *table, const QList<std::pair<QString, QString>> &query) {
            QByteArray target = QByteArray("/rest/v1/") + table;
            for (qsizetype i = 0; i < query.size(); ++i)
                target += (i ? '&' : '?') + jsEncode(query[i].first) + '=' + jsEncode(query[i].second);
            return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\napikey: " + token +
                   "\r\nAuthorization: Bearer " + token + "\r\nAccept: application/json\r\n\r\n";
        };
        const auto direct = [&](const char *table, const QList<std::pair<QString, QString>> &query) {
            SqlCompiler compiler(catalog);
            const RestQuery parsed = QueryParser::parse(query);
            return DirectStatements{"authenticated", QJsonDocument(claims).toJson(QJsonDocument::Compact),
                                    compiler.read(QString::fromLatin1(table), parsed, {}).statement};
        };

        std::printf("REST benchmark: %d keep-alive connections, %.0f s per run, loopback\n", connections,
                    seconds);
        const QByteArray friendsRequest = httpRequest("friendships", friends);
        {
            // One sanity exchange: the friends query answers one row with both profiles.
            const int fd = connectTo(backend.port());
            QByteArray buffer, body;
            ::send(fd, friendsRequest.constData(), friendsRequest.size(), MSG_NOSIGNAL);
            const int status = readResponse(fd, buffer, &body);
            ::close(fd);
            if (status != 200 || !body.contains("\"b\":{"))
                fail("unexpected answer " + std::to_string(status) + ": " + body.toStdString());
        }
        const Figures friendsServer = viaHttp(backend, friendsRequest, connections, seconds);
        const Figures friendsDirect = viaLibpq(backend, direct("friendships", friends), connections, seconds);
        print("friends (2 embeds)", friendsServer, friendsDirect);
        const Figures singleServer = viaHttp(backend, httpRequest("profiles", single), connections, seconds);
        const Figures singleDirect = viaLibpq(backend, direct("profiles", single), connections, seconds);
        print("single-row select", singleServer, singleDirect);

        return 0;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "rest_bench: %s\n", e.what());
        return 1;
    }
}
