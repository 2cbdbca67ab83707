/*
 * Runs plimzet-server as a child process on a freshly probed port. start() reads its stdout until
 * the keys are printed and keeps the anon key. stop() sends SIGTERM and escalates to SIGKILL only
 * after a 15 second wait; the destructor calls stop().
 */
#include "ServerProcess.h"

#include <QDeadlineTimer>
#include <QTcpServer>
#include <stdexcept>

ServerProcess::ServerProcess(QByteArray dbConninfo, QByteArray jwtSecret, QStringList extraArguments)
    : m_dbConninfo(std::move(dbConninfo)), m_jwtSecret(std::move(jwtSecret)),
      m_arguments(std::move(extraArguments)) {}

ServerProcess::~ServerProcess() {
    stop();
}

// Returns false only when the program had to be killed.
bool ServerProcess::stop() {
    if (m_process.state() == QProcess::NotRunning)
        return true;
    m_process.terminate();
    if (m_process.waitForFinished(15000))
        return true;
    m_process.kill();
    m_process.waitForFinished(5000);
    return false;
}

void ServerProcess::kill() {
    m_process.kill();
    m_process.waitForFinished(5000);
}

quint16 ServerProcess::freePort() {
    QTcpServer probe;
    // Port 0 lets the kernel choose; the port is released when the probe is destroyed, so another
    // process could take it before the server binds it.
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

void ServerProcess::start() {
    m_port = freePort();
    QStringList arguments{QStringLiteral("--listen"), QStringLiteral("127.0.0.1:%1").arg(m_port),
                          QStringLiteral("--jwt-secret"), QString::fromUtf8(m_jwtSecret)};
    if (!m_dbConninfo.isEmpty())
        arguments += {QStringLiteral("--db-url"), QString::fromUtf8(m_dbConninfo)};
    arguments += m_arguments;
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start(QStringLiteral(PLIMZET_SERVER_PROGRAM), arguments);
    QByteArray out;
    const QDeadlineTimer deadline(60000);
    // The service_role key line ends the startup output; the loop also ends when the process exits
    // or the 60 s deadline passes.
    while (!out.contains("service_role key:") && !deadline.hasExpired()) {
        if (!m_process.waitForReadyRead(1000) && m_process.state() == QProcess::NotRunning)
            break;
        out += m_process.readAllStandardOutput();
    }
    for (const QByteArray &line : out.split('\n')) {
        if (line.startsWith("anon key: "))
            m_anonKey = line.mid(10).trimmed();
    }
    // No anon key line means the start failed; the stdout collected so far goes into the
    // exception.
    if (m_anonKey.isEmpty())
        throw std::runtime_error("plimzet-server did not start (its log is above): " + out.toStdString());
}
