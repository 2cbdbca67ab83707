/*
 * Speaks HTTP/1.1 over blocking sockets to a server on 127.0.0.1. testHttp builds the request text
 * and hands it to testRawExchange. testRawExchange connects with testConnect, sends the bytes and
 * collects the answer with testReceiveAll until the server closes or falls silent. testHttp then
 * splits the raw answer into status, lower-cased headers and body.
 */
#include "TestHttp.h"

#include "TestBackend.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

QByteArray TestHttpResponse::header(const QByteArray &name) const {
    // When a header repeats, the first one received wins.
    for (const auto &[key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

QJsonDocument TestHttpResponse::json() const {
    return QJsonDocument::fromJson(body);
}

int testConnect(quint16 port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // Port 0 stands for the fixture's server.
    address.sin_port = htons(port ? port : TestBackend::port());
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // When socket() itself failed, fd is -1 and is returned as it is.
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

QByteArray testReceiveAll(int fd, int timeoutMs) {
    QByteArray received;
    pollfd wait{fd, POLLIN, 0};
    // The timeout applies to each wait, so a server that keeps sending can hold this loop longer
    // than timeoutMs in total; a close (recv returns 0) or an error ends it at once.
    while (::poll(&wait, 1, timeoutMs) > 0) {
        char buffer[65536];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        received.append(buffer, n);
    }
    return received;
}

QByteArray testRawExchange(const QByteArray &bytes, int timeoutMs, quint16 port) {
    const int fd = testConnect(port);
    if (fd < 0)
        throw std::runtime_error("cannot connect to the test backend");
    qsizetype sent = 0;
    while (sent < bytes.size()) {
        // MSG_NOSIGNAL stops a peer that has already closed from raising SIGPIPE in the test
        // process; send fails instead and the loop stops.
        const ssize_t n = ::send(fd, bytes.constData() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            break; // the server may refuse early (413); read what it answered
        sent += n;
    }
    const QByteArray received = testReceiveAll(fd, timeoutMs);
    ::close(fd);
    return received;
}

TestHttpResponse testHttp(const QByteArray &method, const QByteArray &path, const TestHeaders &headers,
                          const QByteArray &body, quint16 port) {
    // "Connection: close" makes the server end the connection after its answer, which is what
    // tells testReceiveAll that the response is complete.
    QByteArray request = method + ' ' + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
    for (const auto &[name, value] : headers)
        request += name + ": " + value + "\r\n";
    // POST, PATCH and PUT always get a length, "Content-Length: 0" when the body is empty.
    if (!body.isEmpty() || method == "POST" || method == "PATCH" || method == "PUT")
        request += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    request += "\r\n" + body;

    const QByteArray raw = testRawExchange(request, 30000, port);
    const qsizetype headEnd = raw.indexOf("\r\n\r\n");
    if (headEnd < 0 || !raw.startsWith("HTTP/1."))
        throw std::runtime_error("no HTTP answer from the test backend: " + raw.left(200).toStdString());
    const QList<QByteArray> lines = raw.first(headEnd).split('\n');
    TestHttpResponse response;
    // "HTTP/1.1 404 Not Found" splits on spaces into a second field "404"; header lines keep their
    // '\r', which trimmed() removes.
    response.status = lines.first().split(' ').value(1).toInt();
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        if (colon > 0)
            response.headers.append(
                {lines[i].first(colon).trimmed().toLower(), lines[i].sliced(colon + 1).trimmed()});
    }
    response.body = raw.sliced(headEnd + 4);
    const QByteArray length = response.header("content-length");
    if (!length.isEmpty())
        response.body.truncate(length.toLongLong());
    return response;
}

TestHeaders apiHeaders(const QByteArray &accessToken) {
    TestHeaders headers{{"apikey", TestBackend::anonKey()}};
    headers.append(
        {"Authorization", "Bearer " + (accessToken.isEmpty() ? TestBackend::anonKey() : accessToken)});
    return headers;
}
