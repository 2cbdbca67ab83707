// slow_message_bench: the server-side CPU time to read one WebSocket message that arrives a few
// bytes at a time (a slow or hostile client), for the frame reader's reassembly cost.
//   slow_message_bench [--bytes N] [--piece N] [--pause-us N]
// (defaults: a 1 MiB message in 100-byte pieces 300 µs apart, so that the server reads each one
// on its own, as from a slow network)
// Prints the CPU time of the server's thread from the upgrade to the message, and its size.
#include "http/HttpServer.h"
#include "http/WebSocketConnection.h"

#include <QCoreApplication>
#include <arpa/inet.h>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace plimzet::server;

namespace {

double threadCpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_THREAD, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

QByteArray maskedFrame(const QByteArray &payload) {
    QByteArray frame("\x81\xff", 2);
    for (int shift = 56; shift >= 0; shift -= 8)
        frame.append(char((quint64(payload.size()) >> shift) & 0xFF));
    const QByteArray mask("\x01\x02\x03\x04", 4);
    frame += mask;
    for (qsizetype i = 0; i < payload.size(); ++i)
        frame.append(char(payload[i] ^ mask[i % 4]));
    return frame;
}

} // namespace

int main(int argc, char *argv[]) {
    QCoreApplication app(argc, argv);
    qsizetype bytes = 1024 * 1024;
    qsizetype piece = 100;
    int pauseUs = 300;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--bytes") == 0)
            bytes = std::atoll(argv[i + 1]);
        else if (std::strcmp(argv[i], "--piece") == 0)
            piece = std::atoll(argv[i + 1]);
        else if (std::strcmp(argv[i], "--pause-us") == 0)
            pauseUs = std::atoi(argv[i + 1]);
    }
    Router router;
    HttpServer server(router);
    double startCpu = 0;
    double cpu = -1;
    qsizetype received = 0;
    server.onWebSocket(QStringLiteral("/ws"), [&](WebSocketConnection *socket, const HttpRequest &) {
        socket->setMaxMessageBytes(bytes + 1);
        startCpu = threadCpuSeconds();
        QObject::connect(socket, &WebSocketConnection::textReceived, socket, [&](const QByteArray &text) {
            cpu = threadCpuSeconds() - startCpu;
            received = text.size();
            QCoreApplication::quit();
        });
    });
    const quint16 port = server.listenOn(QHostAddress::LocalHost, 0);
    const QByteArray stream =
        "GET /ws HTTP/1.1\r\nHost: x\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
        "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n" +
        maskedFrame(QByteArray(bytes, 'm'));
    std::atomic<bool> done = false;
    std::thread client([&] {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address);
        const int noDelay = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
        for (qsizetype at = 0; at < stream.size() && !done; at += piece) {
            ::send(fd, stream.constData() + at, std::min(piece, stream.size() - at), MSG_NOSIGNAL);
            std::this_thread::sleep_for(std::chrono::microseconds(pauseUs));
        }
        while (!done)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ::close(fd);
    });
    app.exec();
    done = true;
    client.join();
    std::printf("%lld-byte message in %lld-byte pieces: %.3f s of server CPU (received %lld bytes)\n",
                static_cast<long long>(bytes), static_cast<long long>(piece), cpu,
                static_cast<long long>(received));
    return received == bytes ? 0 : 1;
}
