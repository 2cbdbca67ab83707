#include "TlsProxy.h"

#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QThread>
#include <stdexcept>

namespace {

// Runs a program to its end; throws with its output when it fails.
void runProgram(const QString &program, const QStringList &arguments, const QString &directory) {
    QProcess process;
    process.setWorkingDirectory(directory);
    // Merged channels put both stdout and stderr into the exception text.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    // A program that cannot start, or that outlasts 30 s, also counts as a failure.
    if (!process.waitForFinished(30000) || process.exitCode() != 0)
        throw std::runtime_error(
            (program + QLatin1Char(' ') + arguments.join(QLatin1Char(' '))).toStdString() + ": " +
            process.readAll().toStdString());
}

void writeFile(const QString &path, const QByteArray &content) {
    QFile file(path);
    // A short write counts as a failure too.
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        throw std::runtime_error("cannot write " + path.toStdString());
}

bool listening(quint16 port) {
    QTcpSocket probe;
    probe.connectToHost(QHostAddress::LocalHost, port);
    // Each probe gets 200 ms to connect; the socket closes when the probe goes out of scope.
    return probe.waitForConnected(200);
}

} // namespace

TlsProxy::TlsProxy(quint16 port) : m_port(port) {}

TlsProxy::~TlsProxy() {
    if (m_nginx.state() != QProcess::NotRunning) {
        m_nginx.terminate();
        if (!m_nginx.waitForFinished(5000)) {
            m_nginx.kill();
            m_nginx.waitForFinished(5000);
        }
    }
}

bool TlsProxy::available() {
    // Lets tests skip when no executable exists at the configured nginx path.
    return QFileInfo(QStringLiteral(PLIMZET_NGINX)).isExecutable();
}

QByteArray TlsProxy::version() {
    QProcess nginx;
    nginx.setProcessChannelMode(QProcess::MergedChannels);
    // nginx -v prints to stderr, which the merged channels capture.
    nginx.start(QStringLiteral(PLIMZET_NGINX), {QStringLiteral("-v")});
    nginx.waitForFinished(5000);
    return nginx.readAll().trimmed();
}

QString TlsProxy::caCertificate() const {
    return m_scratch.path() + QStringLiteral("/ca.crt");
}

// The CA is self-signed (-x509) and valid for two days; -nodes leaves the keys unencrypted so
// nginx reads them without a passphrase.
void TlsProxy::makeCertificates() {
    const QString dir = m_scratch.path();
    const QStringList ecKey{QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                            QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes")};
    runProgram(QStringLiteral("openssl"),
               QStringList{QStringLiteral("req"), QStringLiteral("-x509")} + ecKey +
                   QStringList{QStringLiteral("-keyout"), QStringLiteral("ca.key"), QStringLiteral("-out"),
                               QStringLiteral("ca.crt"), QStringLiteral("-days"), QStringLiteral("2"),
                               QStringLiteral("-subj"), QStringLiteral("/CN=Plimzet Test CA")},
               dir);
    runProgram(QStringLiteral("openssl"),
               QStringList{QStringLiteral("req")} + ecKey +
                   QStringList{QStringLiteral("-keyout"), QStringLiteral("server.key"),
                               QStringLiteral("-out"), QStringLiteral("server.csr"), QStringLiteral("-subj"),
                               QStringLiteral("/CN=localhost")},
               dir);
    // The extension file gives the server certificate both names a client may dial: localhost and
    // 127.0.0.1.
    writeFile(dir + QStringLiteral("/san.cnf"), "subjectAltName=DNS:localhost,IP:127.0.0.1\n");
    // -CAcreateserial creates the serial file in the scratch folder, since none exists yet.
    runProgram(QStringLiteral("openssl"),
               {QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"),
                QStringLiteral("server.csr"), QStringLiteral("-CA"), QStringLiteral("ca.crt"),
                QStringLiteral("-CAkey"), QStringLiteral("ca.key"), QStringLiteral("-CAcreateserial"),
                QStringLiteral("-out"), QStringLiteral("server.crt"), QStringLiteral("-days"),
                QStringLiteral("2"), QStringLiteral("-extfile"), QStringLiteral("san.cnf")},
               dir);
}

void TlsProxy::start(const QList<quint16> &upstreamPorts) {
    // The QTemporaryDir member may have failed to be created.
    if (!m_scratch.isValid())
        throw std::runtime_error("no scratch folder for nginx");
    makeCertificates();
    const QString dir = m_scratch.path();

    QFile templateFile(QStringLiteral(PLIMZET_NGINX_TEMPLATE));
    if (!templateFile.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read the nginx template");
    QByteArray upstreams;
    for (const quint16 port : upstreamPorts) {
        if (!upstreams.isEmpty())
            upstreams += "\n    ";
        upstreams += "server 127.0.0.1:" + QByteArray::number(port) + ';';
    }
    QByteArray site = templateFile.readAll();
    site.replace("@LISTEN@", "127.0.0.1:" + QByteArray::number(m_port))
        .replace("@SERVER_NAME@", "localhost")
        .replace("@CERTIFICATE@", (dir + QStringLiteral("/server.crt")).toUtf8())
        .replace("@CERTIFICATE_KEY@", (dir + QStringLiteral("/server.key")).toUtf8())
        .replace("@UPSTREAM_SERVERS@", upstreams);
    // Any remaining @NAME@ means the template has a placeholder this code does not fill.
    if (QRegularExpression(QStringLiteral("@[A-Z_]+@")).match(QString::fromUtf8(site)).hasMatch())
        throw std::runtime_error("a placeholder of the nginx template was left");
    const QByteArray d = dir.toUtf8();
    // The site goes inside the http block. "daemon off" keeps nginx as QProcess's own child, so
    // terminate() reaches it. Every temp path lies in the scratch folder.
    writeFile(dir + QStringLiteral("/nginx.conf"),
              "daemon off;\nworker_processes 1;\npid " + d + "/nginx.pid;\nerror_log " + d +
                  "/error.log info;\nevents { worker_connections 256; }\nhttp {\n  access_log " + d +
                  "/access.log;\n  client_body_temp_path " + d + "/body;\n  proxy_temp_path " + d +
                  "/proxy;\n  fastcgi_temp_path " + d + "/fastcgi;\n  uwsgi_temp_path " + d +
                  "/uwsgi;\n  scgi_temp_path " + d + "/scgi;\n" + site + "}\n");

    m_nginx.setProcessChannelMode(QProcess::MergedChannels);
    m_nginx.start(QStringLiteral(PLIMZET_NGINX),
                  {QStringLiteral("-p"), dir, QStringLiteral("-c"), dir + QStringLiteral("/nginx.conf"),
                   QStringLiteral("-e"), dir + QStringLiteral("/error.log")});
    m_nginx.waitForStarted(5000);
    // Up to 100 probes 50 ms apart, about five seconds plus probe time; the loop gives up early
    // once nginx has exited.
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (m_nginx.state() != QProcess::Running)
            break;
        if (listening(m_port))
            return;
        QThread::msleep(50);
    }
    // The exception carries nginx's merged output followed by its error log.
    QFile errors(dir + QStringLiteral("/error.log"));
    errors.open(QIODevice::ReadOnly);
    throw std::runtime_error("nginx did not start: " + m_nginx.readAll().toStdString() +
                             errors.readAll().toStdString());
}
