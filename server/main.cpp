#include "Logging.h"
#include "Server.h"
#include "loop/EpollEventDispatcher.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

using plimzet::server::lcServer;
using plimzet::server::Server;
using plimzet::server::ServerConfig;
using namespace Qt::Literals::StringLiterals;

namespace {

int signalPipe[2];

void onSignal(int) {
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(signalPipe[0], &byte, 1);
}

QCoro::Task<void> run(Server &server, const ServerConfig &config) {
    try {
        co_await server.start();
    } catch (const std::exception &error) {
        qCCritical(lcServer, "%s", error.what());
        server.stop();
        QCoreApplication::exit(1);
        co_return;
    }
    std::printf("plimzet-server listening on %s\n", qPrintable(config.publicUrl));
    std::printf("database: %s\n", config.databaseUrl.isEmpty() ? qPrintable(config.dataDir + u" (embedded)"_s)
                                                               : "external (--db-url)");
    std::printf("anon key: %s\n", config.anonKey().constData());
    std::printf("service_role key: %s\n", config.serviceRoleKey().constData());
    if (config.allowLocalIdentity)
        std::printf("local identity: ON (--allow-local-identity, unsafe: the pages at %s/idp/google and "
                    "/idp/apple sign anyone in as any e-mail address)\n",
                    qPrintable(config.issuer()));
    std::fflush(stdout);
}

// The first SIGINT or SIGTERM drains: requests in flight finish (within the grace), WebSockets
// are closed with 1001, then the services and an embedded cluster stop.
QCoro::Task<void> drainAndQuit(Server &server, std::chrono::milliseconds grace) {
    co_await server.drain(grace);
    QCoreApplication::quit();
}

} // namespace

int main(int argc, char *argv[]) {
    // The server's own loop on epoll: with thousands of open WebSockets a turn costs what is ready,
    // not what is open, and switching a socket notifier on or off does not wake the loop (glib's
    // did, twice for every HTTP answer).
    QCoreApplication::setEventDispatcher(new plimzet::server::EpollEventDispatcher);
    QCoreApplication app(argc, argv);
    // Log lines on stderr name the program and the module: "plimzet-server plimzet.server.pg: ...".
    qSetMessagePattern(u"plimzet-server %{if-category}%{category}: %{endif}%{message}"_s);
    const QStringList arguments = app.arguments();
    if (arguments.contains(u"--help"_s) || arguments.contains(u"-h"_s)) {
        std::fputs(qPrintable(ServerConfig::usage()), stdout);
        return 0;
    }
    ServerConfig config;
    try {
        config = ServerConfig::fromArguments(arguments);
    } catch (const std::invalid_argument &error) {
        qCCritical(lcServer, "%s", error.what());
        return 2;
    }

    // Signals only write a byte; the event loop does the stopping.
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) != 0) {
        qCCritical(lcServer, "socketpair: %s", std::strerror(errno));
        return 1;
    }
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
    ::signal(SIGPIPE, SIG_IGN);

    Server server(config);
    QSocketNotifier signalNotifier(signalPipe[1], QSocketNotifier::Read);
    bool draining = false;
    QObject::connect(&signalNotifier, &QSocketNotifier::activated, &app, [&] {
        char byte;
        [[maybe_unused]] const auto read = ::read(signalPipe[1], &byte, 1);
        if (draining) { // a second signal: stop at once
            server.stop();
            QCoreApplication::quit();
            return;
        }
        draining = true;
        drainAndQuit(server, std::chrono::seconds(config.shutdownGraceSeconds));
    });
    QTimer::singleShot(0, &app, [&] { run(server, config); });
    return app.exec();
}
