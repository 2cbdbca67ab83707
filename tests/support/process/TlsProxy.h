#pragma once

#include <QList>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

// The shipped nginx template (packaging/nginx/plimzet.conf) in front of plimzet-server processes on
// 127.0.0.1, with TLS from a certificate authority of its own: start() makes the authority and a
// certificate for localhost and 127.0.0.1 (openssl), fills in the template and runs nginx in the
// foreground with every path under a scratch folder. start() throws std::runtime_error (with
// nginx's output and error log) when a step fails or nginx does not listen within five seconds.
// nginx is stopped when this object goes.
class TlsProxy {
public:
    // The port nginx will listen on, known before start() so that the servers can be told their
    // public address first.
    explicit TlsProxy(quint16 port);
    ~TlsProxy();
    TlsProxy(const TlsProxy &) = delete;
    TlsProxy &operator=(const TlsProxy &) = delete;

    void start(const QList<quint16> &upstreamPorts);

    quint16 port() const { return m_port; }
    // PEM certificate of the authority: a client that trusts it (and nothing else) accepts nginx.
    QString caCertificate() const;
    qint64 processId() const { return m_nginx.processId(); }
    // Whether this machine has nginx at all (scripts/setup installs it), and which one it is.
    static bool available();
    static QByteArray version();

private:
    void makeCertificates();

    quint16 m_port;
    QTemporaryDir m_scratch;
    QProcess m_nginx;
};
