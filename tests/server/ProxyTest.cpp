/*
 * Runs two server processes behind a TLS proxy with its own certificate authority and checks what
 * clients see through it. REST over https is spread over both processes, realtime works over wss,
 * a client without the authority refuses the proxy, and stopping one process loses no request. The
 * suite setup starts both servers with the proxy's address as their public URL, then starts the
 * proxy with their ports. The https helper sends one request synchronously. Per-process counters
 * are read from each server's own port, not through the proxy.
 */
#include "ServerProcess.h"
#include "TestBackend.h"
#include "TestFriends.h"
#include "TestHttp.h"
#include "TestUsers.h"
#include "TlsProxy.h"

#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTimer>
#include <QWebSocket>
#include <gtest/gtest.h>

namespace {

// The shipped nginx template in front of two server programs, with TLS from a certificate
// authority of the proxy's own (TlsProxy) that the clients here trust.
class ProxyTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        proxy = new TlsProxy(ServerProcess::freePort());
        // Both servers advertise the proxy's https address as their public URL and use a pool of
        // two connections.
        const QStringList behindProxy{QStringLiteral("--public-url"),
                                      QStringLiteral("https://127.0.0.1:%1").arg(proxy->port()),
                                      QStringLiteral("--pool-size"), QStringLiteral("2")};
        // A reference to each array slot, so the new process is stored in servers itself.
        for (ServerProcess *&server : servers) {
            server = new ServerProcess(TestBackend::dbConninfo(), TestBackend::jwtSecret(), behindProxy);
            server->start();
        }
        // The proxy starts last, once both server ports are known.
        proxy->start({servers[0]->port(), servers[1]->port()});
    }
    static void TearDownTestSuite() {
        delete proxy;
        delete servers[0];
        delete servers[1];
    }

    // TLS settings that trust the test's authority (and nothing else).
    static QSslConfiguration tls() {
        // Only the CA list of the default configuration is replaced, so the system authorities are
        // dropped.
        QSslConfiguration config = QSslConfiguration::defaultConfiguration();
        config.setCaCertificates(QSslCertificate::fromPath(proxy->caCertificate()));
        return config;
    }
    static QUrl proxied(const QString &scheme, const QString &pathAndQuery) {
        return QUrl(QStringLiteral("%1://127.0.0.1:%2%3").arg(scheme).arg(proxy->port()).arg(pathAndQuery));
    }
    struct Answer {
        int status = 0;
        QByteArray body;
        QString error;
    };
    // Sends the anon key, an optional bearer token and a JSON content type, then blocks in a local
    // event loop until the reply finishes or 10 s pass. error is empty when the reply reports no
    // error and holds the reply's message otherwise.
    static Answer https(const QByteArray &method, const QString &path, const QByteArray &accessToken = {},
                        const QByteArray &body = {}) {
        QNetworkAccessManager manager;
        QNetworkRequest request(proxied(QStringLiteral("https"), path));
        request.setSslConfiguration(tls());
        request.setRawHeader("apikey", servers[0]->anonKey());
        if (!accessToken.isEmpty())
            request.setRawHeader("Authorization", "Bearer " + accessToken);
        request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
        QNetworkReply *reply = manager.sendCustomRequest(request, method, body);
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        QTimer::singleShot(10000, &loop, &QEventLoop::quit);
        loop.exec();
        // HttpStatusCodeAttribute is empty when no HTTP response came back, and toInt() then gives
        // 0.
        Answer answer{reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->readAll(),
                      reply->error() == QNetworkReply::NoError ? QString() : reply->errorString()};
        delete reply;
        return answer;
    }

    static inline ServerProcess *servers[2] = {nullptr, nullptr};
    static inline TlsProxy *proxy = nullptr;
};

// Reads a server's metrics text directly and returns the counter of successful GETs on REST
// routes, taken from the text after the last space of that line. A missing line gives 0, as before
// any such request.
double restRequests(quint16 port) {
    const TestHttpResponse metrics = testHttp("GET", "/metrics", {}, {}, port);
    for (const QByteArray &line : metrics.body.split('\n')) {
        if (line.startsWith(R"(plimzet_http_requests_total{method="GET",route="/rest/v1/*",status="200"} )"))
            return line.mid(line.lastIndexOf(' ') + 1).toDouble();
    }
    return 0;
}

// REST over https:// is answered, by both processes in turn.
TEST_F(ProxyTest, RestOverHttpsIsSpreadOverTheProcesses) {
    const TestUser user = createTestUser(uniqueEmail(QStringLiteral("proxy")));
    const double before[2] = {restRequests(servers[0]->port()), restRequests(servers[1]->port())};
    // Six successful requests; the two counters compared afterwards show that each process
    // answered at least one.
    for (int i = 0; i < 6; ++i) {
        const Answer answer =
            https("GET", QStringLiteral("/rest/v1/profiles?select=id&limit=1"), user.accessToken);
        ASSERT_EQ(answer.status, 200) << answer.error.toStdString() << answer.body.constData();
        EXPECT_TRUE(QJsonDocument::fromJson(answer.body).isArray()) << answer.body.constData();
    }
    EXPECT_GT(restRequests(servers[0]->port()), before[0]);
    EXPECT_GT(restRequests(servers[1]->port()), before[1]);
}

// A realtime subscription over wss:// receives a plimzet sent over https://.
TEST_F(ProxyTest, RealtimeOverWss) {
    const auto [sender, receiver] = createTestFriends();
    QWebSocket socket;
    socket.setSslConfiguration(tls());
    QList<QJsonArray> frames;
    // Each text frame is kept as a JSON array in arrival order; slot 3 holds the event name and
    // slot 4 the payload, as read below.
    QObject::connect(&socket, &QWebSocket::textMessageReceived, [&](const QString &text) {
        frames.append(QJsonDocument::fromJson(text.toUtf8()).array());
    });
    QEventLoop loop;
    QObject::connect(&socket, &QWebSocket::connected, &loop, &QEventLoop::quit);
    QObject::connect(&socket, &QWebSocket::disconnected, &loop, &QEventLoop::quit);
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    socket.open(proxied(QStringLiteral("wss"), QStringLiteral("/realtime/v1/websocket?apikey=%1&vsn=2.0.0")
                                                   .arg(QString::fromUtf8(servers[0]->anonKey()))));
    loop.exec();
    ASSERT_EQ(socket.state(), QAbstractSocket::ConnectedState) << socket.errorString().toStdString();

    // Polls every 10 ms for up to 10 s. Each pass rescans all frames so far and returns the first
    // with that event, so an earlier frame with the same event would match again.
    auto waitFor = [&](const QString &event) -> std::optional<QJsonArray> {
        for (int waited = 0; waited < 10000; waited += 10) {
            for (const QJsonArray &frame : std::as_const(frames))
                if (frame.at(3).toString() == event)
                    return frame;
            QEventLoop pause;
            QTimer::singleShot(10, &pause, &QEventLoop::quit);
            pause.exec();
        }
        return std::nullopt;
    };
    const QJsonArray changes{QJsonObject{{"event", "INSERT"},
                                         {"schema", "public"},
                                         {"table", "plimzets"},
                                         {"filter", QStringLiteral("to_user=eq.%1").arg(receiver.id)}}};
    // Joins the inbox topic for INSERTs on plimzets addressed to the receiver, carrying the
    // receiver's access token.
    const QJsonArray join{"1", "1", "realtime:inbox", "phx_join",
                          QJsonObject{{"config", QJsonObject{{"postgres_changes", changes}}},
                                      {"access_token", QString::fromUtf8(receiver.accessToken)}}};
    socket.sendTextMessage(QString::fromUtf8(QJsonDocument(join).toJson(QJsonDocument::Compact)));
    const std::optional<QJsonArray> reply = waitFor(QStringLiteral("phx_reply"));
    ASSERT_TRUE(reply.has_value());
    ASSERT_EQ(reply->at(4)["status"].toString(), QStringLiteral("ok"))
        << QJsonDocument(*reply).toJson().constData();

    // The send goes over https after the join was acknowledged, so the insert happens while the
    // subscription is live. The change must carry the id the send returned.
    const Answer sent = https("POST", QStringLiteral("/functions/v1/send-plimzet"), sender.accessToken,
                              QJsonDocument(plimzetTo(receiver)).toJson(QJsonDocument::Compact));
    ASSERT_EQ(sent.status, 200) << sent.error.toStdString() << sent.body.constData();
    const std::optional<QJsonArray> change = waitFor(QStringLiteral("postgres_changes"));
    ASSERT_TRUE(change.has_value()) << "no change arrived over wss://";
    EXPECT_EQ(change->at(4)["data"]["record"]["id"].toString(),
              QJsonDocument::fromJson(sent.body)["id"].toString());
}

// Only the test's authority is trusted: a client that does not know it refuses the proxy.
TEST_F(ProxyTest, AnUntrustedCertificateIsRefused) {
    QNetworkAccessManager manager;
    QNetworkRequest request(proxied(QStringLiteral("https"), QStringLiteral("/health")));
    // With an empty CA list the proxy's certificate cannot be verified, so the handshake itself
    // must fail.
    QSslConfiguration strangers = QSslConfiguration::defaultConfiguration();
    strangers.setCaCertificates({});
    request.setSslConfiguration(strangers);
    QNetworkReply *reply = manager.get(request);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    loop.exec();
    EXPECT_EQ(reply->error(), QNetworkReply::SslHandshakeFailedError) << reply->errorString().toStdString();
    delete reply;
}

// A process stopped behind the proxy (a rolling restart) costs the clients nothing: requests,
// writes included, go to the other one. Runs last: it stops one of the suite's servers.
TEST_F(ProxyTest, ZStoppingOneProcessLosesNoRequest) {
    const auto [sender, receiver] = createTestFriends();
    for (int i = 0; i < 4; ++i) // both processes hold kept-alive connections from the proxy
        https("GET", QStringLiteral("/rest/v1/profiles?select=id&limit=1"), sender.accessToken);
    // stop() must succeed; from then on every read and write has to be answered by servers[0].
    ASSERT_TRUE(servers[1]->stop());
    // Four reads and four writes alternate after the stop, and each must come back 200.
    for (int i = 0; i < 4; ++i) {
        const Answer read =
            https("GET", QStringLiteral("/rest/v1/profiles?select=id&limit=1"), sender.accessToken);
        EXPECT_EQ(read.status, 200) << read.error.toStdString() << read.body.constData();
        const Answer write = https("POST", QStringLiteral("/functions/v1/send-plimzet"), sender.accessToken,
                                   QJsonDocument(plimzetTo(receiver)).toJson(QJsonDocument::Compact));
        EXPECT_EQ(write.status, 200) << write.error.toStdString() << write.body.constData();
    }
}

} // namespace
