/*
 * Runs a separate plimzet-server process for one test, against the fixture's database and secret.
 * The constructor picks the port once. start launches the executable with the fixed arguments
 * followed by the extra ones, then polls /health until it gets a 200. stop terminates the process
 * and kills it if it does not end. The destructor calls stop, so a server still running when its
 * object goes away is ended.
 */
#include "PrivateServer.h"

#include "TestBackend.h"
#include "TestHttp.h"

#include <QDeadlineTimer>
#include <QHostAddress>
#include <QTcpServer>
#include <QThread>
#include <stdexcept>

namespace {

// Listening on port 0 makes the system choose a free port. That port is released when probe is
// destroyed on return.
quint16 freePort() {
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        throw std::runtime_error("no free port");
    return probe.serverPort();
}

} // namespace

PrivateServer::PrivateServer(QStringList extraArguments)
    : m_extraArguments(std::move(extraArguments)), m_port(freePort()) {
    // The server's stderr goes to the test's own stderr; its stdout is discarded.
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.setStandardOutputFile(QProcess::nullDevice());
}

PrivateServer::~PrivateServer() {
    stop();
}

QString PrivateServer::url() const {
    return QStringLiteral("http://127.0.0.1:%1").arg(m_port);
}

void PrivateServer::start() {
    QStringList arguments{QStringLiteral("--db-url"),     QString::fromUtf8(TestBackend::dbConninfo()),
                          QStringLiteral("--listen"),     QStringLiteral("127.0.0.1:%1").arg(m_port),
                          QStringLiteral("--jwt-secret"), QString::fromUtf8(TestBackend::jwtSecret())};
    arguments += m_extraArguments;
    m_process.start(QStringLiteral(PLIMZET_SERVER_PATH), arguments);
    // Waits up to 10 s for the process to launch.
    if (!m_process.waitForStarted(10000))
        throw std::runtime_error("plimzet-server did not start: " + m_process.errorString().toStdString());
    // The overall limit is 30 s, with up to 1 s per probe and 100 ms between probes.
    const QDeadlineTimer deadline(30000);
    while (!deadline.hasExpired()) {
        // A process that has exited ends the wait at once instead of letting it run out the
        // deadline.
        if (m_process.state() != QProcess::Running)
            throw std::runtime_error("plimzet-server exited during start");
        try {
            // testRawExchange talks to the given port; any HTTP answer means the server is up.
            const QByteArray answer = testRawExchange(
                "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n", 1000, m_port);
            // Only a 200 status line ends the wait; any other answer leads to another probe.
            if (answer.startsWith("HTTP/1.1 200"))
                return;
        } catch (const std::exception &) {
            // Not listening yet.
        }
        QThread::msleep(100);
    }
    throw std::runtime_error("plimzet-server did not answer within 30 s");
}

void PrivateServer::stop() {
    // Does nothing if the process is not running, so stop after an earlier stop, or from the
    // destructor, is harmless.
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.terminate();
    // Sends SIGTERM and waits 10 s, then sends SIGKILL and waits 5 s more.
    if (!m_process.waitForFinished(10000)) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}
