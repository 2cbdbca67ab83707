// REST benchmark: at N concurrent keep-alive connections on loopback, runs (a) the friends query
// (two embedded profiles) and (b) a single-row select for a fixed time each
//   - straight through libpq: N connections, the same transaction the server runs, pipelined;
//   - to one plimzet-server process, and to two processes on the same database (the connections
//     spread over both);
//   - through nginx (the shipped template, TLS ended there, keep-alive to the servers) in front of
//     one process, and in front of two;
// and prints requests/s, p50 and p99 of each, the ratios server/libpq and the proxy's cost.
//
//   rest_bench [--seconds 10] [--connections 16] [--pool-size N] [--env <backend.env>]
//
// Each server process gets --pool-size database connections, by default as many as the bench
// opens client connections, which is what the libpq runs open: at most that many transactions
// run at once on either side. (A server from --env keeps its own pool.)
//
// Without --env it starts its own plimzet-server (and cluster) in a scratch folder; the second
// process (--db-url) and nginx (when installed) are always its own. The load average at the start
// and the end shows what else the machine did meanwhile.

#include "BenchBackend.h"
#include "ServerProcess.h"
#include "TlsProxy.h"
#include "jwt/Jwt.h"
#include "pg/PgConnection.h"
#include "pg/PgSql.h"
#include "rest/Catalog.h"
#include "rest/QueryParser.h"
#include "rest/SqlCompiler.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrlQuery>
#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <libpq-fe.h>
#include <memory>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <stdexcept>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace plimzet::server;

namespace {

using Clock = std::chrono::steady_clock;

// One run's result: completed calls per second, median and 99th-percentile latency, and calls
// whose work reported failure. reconnects is filled in only by the HTTP runs.
struct Figures {
    double perSecond = 0;
    double p50 = 0, p99 = 0; // milliseconds
    qint64 failures = 0;
    qint64 reconnects = 0; // new connections opened because the other side ended one
};

// Every failure becomes an exception caught once in main, which prints it and exits with status 1.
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

// One keep-alive client connection, plain or TLS (blocking; one thread uses it). When the other
// side ends the connection ("Connection: close", as nginx does after its keepalive_requests), the
// next exchange opens a new one first, resuming the TLS session as browsers do; that time counts
// in the exchange's latency.
class Client {
public:
    // Connects at construction, so an unreachable port throws at once. The counter, when given, is
    // raised for each connection that exchange opens later.
    Client(quint16 port, SSL_CTX *tls, std::atomic<qint64> *reconnects = nullptr)
        : m_port(port), m_tls(tls), m_reconnects(reconnects) {
        open();
    }
    // close stores the last TLS session in m_session, which is why it is freed only after close.
    ~Client() {
        close();
        if (m_session)
            SSL_SESSION_free(m_session);
    }
    Client(const Client &) = delete;
    Client &operator=(const Client &) = delete;

    // Sends a request and reads its answer; the status, 0 on failure.
    int exchange(const QByteArray &request, QByteArray *body = nullptr) {
        if (m_fd < 0) {
            open();
            if (m_reconnects)
                ++*m_reconnects;
        }
        const int status = send(request) ? readResponse(body) : 0;
        if (status == 0 || m_closing)
            close();
        return status;
    }
    // "none" on plain connections. With TLS it is the version OpenSSL negotiated, such as TLSv1.3.
    const char *tlsVersion() const { return m_ssl ? SSL_get_version(m_ssl) : "none"; }

private:
    // The buffer and closing flag are reset because leftover bytes belong to the ended connection.
    // With TLS, server name and hostname check are set to localhost and the saved session is
    // offered so the handshake can resume it; a failed handshake throws.
    void open() {
        m_fd = connectTo(m_port);
        if (m_fd < 0)
            fail("cannot connect to port " + std::to_string(m_port));
        m_closing = false;
        m_buffer.clear();
        if (!m_tls)
            return;
        m_ssl = SSL_new(m_tls);
        SSL_set_fd(m_ssl, m_fd);
        SSL_set_tlsext_host_name(m_ssl, "localhost");
        SSL_set1_host(m_ssl, "localhost");
        if (m_session)
            SSL_set_session(m_ssl, m_session);
        if (SSL_connect(m_ssl) != 1)
            fail("TLS handshake with nginx failed: " +
                 std::string(ERR_error_string(ERR_get_error(), nullptr)));
    }
    // Takes a reference to the current TLS session before freeing the connection, replacing any
    // older one, so the next open can resume it. m_fd is left at -1, which exchange reads as
    // "reopen".
    void close() {
        if (m_ssl) {
            if (SSL_SESSION *session = SSL_get1_session(m_ssl)) {
                if (m_session)
                    SSL_SESSION_free(m_session);
                m_session = session;
            }
            SSL_shutdown(m_ssl);
            SSL_free(m_ssl);
            m_ssl = nullptr;
        }
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }
    // Success only if every byte goes out in one call. MSG_NOSIGNAL keeps a closed peer from
    // raising SIGPIPE on the plain path.
    bool send(const QByteArray &bytes) {
        if (m_ssl)
            return SSL_write(m_ssl, bytes.constData(), int(bytes.size())) == bytes.size();
        return ::send(m_fd, bytes.constData(), bytes.size(), MSG_NOSIGNAL) == bytes.size();
    }
    // Reads one HTTP response with Content-Length; returns the status (0 on failure).
    int readResponse(QByteArray *body) {
        qsizetype headerEnd;
        while ((headerEnd = m_buffer.indexOf("\r\n\r\n")) < 0) {
            if (!receive())
                return 0;
        }
        const QByteArray head = m_buffer.left(headerEnd).toLower();
        const qsizetype at = head.indexOf("\r\ncontent-length:");
        // 17 is the length of "\r\ncontent-length:". For example, "\r\ncontent-length: 42\r\n"
        // yields " 42", trimmed to 42.
        const qsizetype length =
            at < 0 ? 0 : head.mid(at + 17, head.indexOf("\r\n", at + 2) - at - 17).trimmed().toLongLong();
        while (m_buffer.size() < headerEnd + 4 + length) {
            if (!receive())
                return 0;
        }
        if (body)
            *body = m_buffer.mid(headerEnd + 4, length);
        m_closing = head.contains("\r\nconnection: close");
        // The status is the three characters after "HTTP/1.1 ", which is 9 bytes: "HTTP/1.1 200
        // OK" gives 200.
        const int status = head.mid(9, 3).toInt();
        m_buffer.remove(0, headerEnd + 4 + length);
        return status;
    }
    // Appends up to 64 KiB per call. End of stream or an error returns false, which makes the
    // exchange return 0.
    bool receive() {
        char chunk[65536];
        const long n = m_ssl ? SSL_read(m_ssl, chunk, sizeof chunk) : ::recv(m_fd, chunk, sizeof chunk, 0);
        if (n <= 0)
            return false;
        m_buffer.append(chunk, n);
        return true;
    }

    quint16 m_port;
    SSL_CTX *m_tls;
    // The run's shared counter, owned by viaHttp; null for the sanity and probe clients.
    std::atomic<qint64> *m_reconnects;
    int m_fd = -1;
    SSL *m_ssl = nullptr;
    // The session kept from the last TLS connection, owned by this client and offered on the next
    // open.
    SSL_SESSION *m_session = nullptr;
    bool m_closing = false;
    QByteArray m_buffer;
};

// Where the HTTP runs send their requests: connection i goes to ports[i % ports.size()].
struct Target {
    const char *label;
    QList<quint16> ports;
    // Null means plain HTTP. Otherwise it is one context shared by every client of the run.
    SSL_CTX *tls = nullptr;
};

// Pools every thread's latencies and sorts them. The rate is the count over the run's length, p50
// the middle sample and p99 the one at n*99/100 clamped to the last: 1000 samples give indices 500
// and 990. With no samples, only failures is set.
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
            // setup runs on the worker thread itself, so each thread builds its own connection and
            // that time is not measured.
            auto work = setup(t);
            // A short warm-up that is not measured (connections, plans, caches).
            for (int i = 0; i < 20; ++i)
                work();
            // Failed calls still record a latency and count toward the rate. The stop flag only
            // needs to be seen eventually, hence relaxed; each thread writes only its own samples
            // vector.
            while (!stop.load(std::memory_order_relaxed)) {
                const auto start = Clock::now();
                if (!work())
                    ++failures;
                samples[t].push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
            }
        });
    }
    // Calls in flight when stop is set still finish and are recorded, though the rate is divided
    // by the nominal seconds.
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    stop = true;
    for (auto &w : workers)
        w.join();
    return summarise(samples, seconds, failures);
}

// Connection i goes to target.ports[i % size], and only status 200 counts as success. The
// shared_ptr keeps the Client alive inside the returned closure for the life of its thread.
Figures viaHttp(const Target &target, const QByteArray &request, int connections, double seconds) {
    std::atomic<qint64> reconnects{0};
    Figures figures = drive(connections, seconds, [&](int index) {
        auto client =
            std::make_shared<Client>(target.ports[index % target.ports.size()], target.tls, &reconnects);
        return [client, &request]() { return client->exchange(request) == 200; };
    });
    figures.reconnects = reconnects;
    return figures;
}

// What the libpq runs send: the role and compact JSON claims for the role statement, and the
// compiled query with its parameters.
struct DirectStatements {
    QByteArray role, claims;
    PgStatement query;
};

// The server's transaction for one request, pipelined in one round trip.
Figures viaLibpq(const BenchBackend &backend, const DirectStatements &s, int connections, double seconds) {
    return drive(connections, seconds, [&](int) {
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
            // assumeRole is called with empty arguments only for its SQL text. The role and claims
            // go in as its two parameters.
            PQsendQueryParams(conn, assumeRole(QString(), QByteArray()).sql.constData(), 2, nullptr, settings,
                              nullptr, nullptr, 0);
            PQsendQueryParams(conn, s.query.sql.constData(), int(values.size()), nullptr, values.data(),
                              nullptr, nullptr, 0);
            PQsendQueryParams(conn, "COMMIT", 0, nullptr, nullptr, nullptr, nullptr, 0);
            PQpipelineSync(conn);
            bool ok = true;
            // Each queued statement yields its results followed by a null. The loop drains all
            // four, marking the request failed on any other status but still reading the rest, so
            // the connection stays in step.
            for (int i = 0; i < 4; ++i) {
                while (PGresult *r = PQgetResult(conn)) {
                    const ExecStatusType status = PQresultStatus(r);
                    ok = ok && (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK);
                    PQclear(r);
                }
            }
            // The sync's own result must also be consumed before the next request's statements are
            // queued.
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

// One line per run; reconnects stays 0 for libpq.
void printFigures(const char *label, const Figures &f) {
    std::printf("  %-26s %8.0f req/s  p50 %6.2f ms  p99 %6.2f ms  (failures %lld, reconnects %lld)\n", label,
                f.perSecond, f.p50, f.p99, static_cast<long long>(f.failures),
                static_cast<long long>(f.reconnects));
}

// Each figure of a divided by b's. For example, a p50 of 2.4 ms against 1.2 ms prints 2.00x.
void printRatio(const char *label, const Figures &a, const Figures &b) {
    std::printf("  %-26s latency p50 %.2fx, p99 %.2fx; throughput %.2fx\n", label, a.p50 / b.p50,
                a.p99 / b.p99, a.perSecond / b.perSecond);
}

// The whole /proc/loadavg line, or "unknown" where that file cannot be opened.
QByteArray loadAverage() {
    QFile file(QStringLiteral("/proc/loadavg"));
    return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed() : QByteArray("unknown");
}

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    std::signal(SIGPIPE, SIG_IGN); // a peer that closes shows up as a failed request, not a dead bench
    double seconds = 10;
    int connections = 16;
    int poolSize = 0;
    QString envFile;
    const QStringList args = app.arguments();
    // Options are read as pairs, so an unknown option is skipped along with its value and a
    // trailing option without a value is ignored.
    for (qsizetype i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == u"--seconds")
            seconds = args[i + 1].toDouble();
        else if (args[i] == u"--connections")
            connections = args[i + 1].toInt();
        else if (args[i] == u"--pool-size")
            poolSize = args[i + 1].toInt();
        else if (args[i] == u"--env")
            envFile = args[i + 1];
    }
    std::printf("REST benchmark: %d keep-alive connections, %.1f s per run, loopback, %d cores\n",
                connections, seconds, int(std::thread::hardware_concurrency()));
    std::printf("load average at start: %s\n", loadAverage().constData());
    std::fflush(stdout);
    try {
        // The default pool matches the client connections, so each server can run as many
        // transactions at once as the libpq runs do.
        if (poolSize <= 0)
            poolSize = connections;
        const QStringList pool{QStringLiteral("--pool-size"), QString::number(poolSize)};
        BenchBackend backend;
        backend.start(envFile, 30391, pool);

        // Two friends with profiles.
        PgConnection admin(backend.conninfo());
        auto opened = admin.open();
        QCoro::waitFor(opened);
        // A clock-based suffix keeps the seeded emails and handles apart from earlier runs on the
        // same database, as with --env.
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
        // Sorting decides which id becomes user_id_a, and ids[0] is also the token's subject.
        std::sort(ids.begin(), ids.end());
        scalar(admin, "insert into public.friendships (user_id_a, user_id_b) values ($1, $2)",
               {ids[0], ids[1]});
        // The catalog the server would load, used to compile, for the libpq runs, the SQL the
        // server runs for each request.
        const Catalog catalog = Catalog::fromJson(scalar(admin, Catalog::loadSql()));

        // Signed with the server's own secret and valid for an hour, so every request
        // authenticates as the first user.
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
        // Embeds both profiles through the two foreign keys by name, filtered with or to rows
        // where the first user is on either side.
        const QList<std::pair<QString, QString>> friends = {
            {"select", "user_id_a,user_id_b,created_at,a:profiles!friendships_user_id_a_fkey" + profile +
                           ",b:profiles!friendships_user_id_b_fkey" + profile},
            {"or", QStringLiteral("(user_id_a.eq.%1,user_id_b.eq.%1)").arg(me)}};
        const QList<std::pair<QString, QString>> single = {{"select", "*"}, {"id", "eq." + me}};

        // A raw HTTP/1.1 GET carrying the token both as apikey and as bearer. Without a Connection
        // header, keep-alive is the HTTP/1.1 default.
        const auto httpRequest = [&](const char *table, const QList<std::pair<QString, QString>> &query) {
            QByteArray target = QByteArray("/rest/v1/") + table;
            for (qsizetype i = 0; i < query.size(); ++i)
                target += (i ? '&' : '?') + jsEncode(query[i].first) + '=' + jsEncode(query[i].second);
            return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\napikey: " + token +
                   "\r\nAuthorization: Bearer " + token + "\r\nAccept: application/json\r\n\r\n";
        };
        // Parses the same query pairs and compiles them with the server's compiler, so libpq sends
        // the statement the server would for that request.
        const auto direct = [&](const char *table, const QList<std::pair<QString, QString>> &query) {
            SqlCompiler compiler(catalog);
            const RestQuery parsed = QueryParser::parse(query);
            return DirectStatements{"authenticated", QJsonDocument(claims).toJson(QJsonDocument::Compact),
                                    compiler.read(QString::fromLatin1(table), parsed, {}).statement};
        };

        const QByteArray friendsRequest = httpRequest("friendships", friends);
        const Target one{"1 process", {backend.port()}};
        {
            // One sanity exchange: the friends query answers one row with both profiles.
            Client client(backend.port(), nullptr);
            QByteArray body;
            const int status = client.exchange(friendsRequest, &body);
            if (status != 200 || !body.contains("\"b\":{"))
                fail("unexpected answer " + std::to_string(status) + ": " + body.toStdString());
        }

        // The second process on the same database, with the first one's pool size.
        ServerProcess second(backend.conninfo(), backend.secret(), pool);
        second.start();
        const Target two{"2 processes", {backend.port(), second.port()}};

        QList<Target> targets{one, two};
        std::unique_ptr<TlsProxy> proxyOne, proxyTwo;
        std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> tls(nullptr, SSL_CTX_free);
        QByteArray proxyNote = "nginx not installed: the proxied runs are left out";
        // Proxied targets exist only when nginx is available, and are appended after the two
        // direct ones. That makes figures indexes 2 and 3 the proxied counterparts of 0 and 1.
        if (TlsProxy::available()) {
            proxyOne = std::make_unique<TlsProxy>(ServerProcess::freePort());
            proxyOne->start({backend.port()});
            proxyTwo = std::make_unique<TlsProxy>(ServerProcess::freePort());
            proxyTwo->start({backend.port(), second.port()});
            tls.reset(SSL_CTX_new(TLS_client_method()));
            // Peer verification against both proxies' authorities, loaded into one shared context.
            // The name itself is checked as localhost in Client::open.
            SSL_CTX_set_verify(tls.get(), SSL_VERIFY_PEER, nullptr);
            if (SSL_CTX_load_verify_locations(tls.get(), proxyOne->caCertificate().toUtf8().constData(),
                                              nullptr) != 1 ||
                SSL_CTX_load_verify_locations(tls.get(), proxyTwo->caCertificate().toUtf8().constData(),
                                              nullptr) != 1)
                fail("cannot load the proxies' certificate authorities");
            targets.append({"nginx TLS -> 1 process", {proxyOne->port()}, tls.get()});
            targets.append({"nginx TLS -> 2 processes", {proxyTwo->port()}, tls.get()});
            // A throwaway connection, made only to read the negotiated TLS version for the note.
            const Client probe(proxyOne->port(), tls.get());
            proxyNote = TlsProxy::version() + " (pids " + QByteArray::number(proxyOne->processId()) + ", " +
                        QByteArray::number(proxyTwo->processId()) +
                        "), shipped template, 1 worker each, client TLS " + probe.tlsVersion() +
                        ", keep-alive to the servers; nginx ends a client connection after its "
                        "keepalive_requests (1000 by default) and the client reconnects, resuming its "
                        "TLS session";
        }

        std::printf("ran: plimzet-server pid %lld (%s) and pid %lld (--db-url, same database), pool size "
                    "%d each, access log on\n",
                    static_cast<long long>(backend.processId()),
                    envFile.isEmpty() ? "its own cluster" : "from the backend.env, its own pool",
                    static_cast<long long>(second.processId()), poolSize);
        std::printf("ran: PostgreSQL %s; libpq runs the server's transaction (BEGIN; set_config role "
                    "and claims; the query; COMMIT) pipelined in one round trip per request, on %d "
                    "connections\n",
                    scalar(admin, "show server_version").constData(), connections);
        std::printf("ran: %s\n", proxyNote.constData());
        std::fflush(stdout);

        // Each entry pairs the HTTP request with the direct statements compiled for the same
        // query.
        const struct {
            const char *label;
            QByteArray request;
            DirectStatements statements;
        } queries[] = {{"single-row select", httpRequest("profiles", single), direct("profiles", single)},
                       {"friends (2 embeds)", friendsRequest, direct("friendships", friends)}};
        // For each query, libpq runs first and then every target in order. figures[0] and
        // figures[1] are the one- and two-process runs because targets starts with one and two.
        for (const auto &query : queries) {
            std::printf("%s\n", query.label);
            const Figures libpq = viaLibpq(backend, query.statements, connections, seconds);
            printFigures("libpq", libpq);
            QList<Figures> figures;
            for (const Target &target : targets) {
                figures.append(viaHttp(target, query.request, connections, seconds));
                printFigures(target.label, figures.last());
            }
            printRatio("1 process / libpq", figures[0], libpq);
            printRatio("2 processes / libpq", figures[1], libpq);
            if (figures.size() > 2) {
                printRatio("proxy cost, 1 process", figures[2], figures[0]);
                printRatio("proxy cost, 2 processes", figures[3], figures[1]);
            }
            std::fflush(stdout);
        }
        std::printf("load average at end: %s\n", loadAverage().constData());
        return 0;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "rest_bench: %s\n", e.what());
        return 1;
    }
}
