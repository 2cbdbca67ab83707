/*
 * Turns SIGTERM, SIGINT and SIGHUP into quitRequested(). The handler writes the signal's number as
 * one byte into a socket pair, and a notifier on the other end wakes the event loop, where
 * readSignal() drains the bytes. The pipe and saved handlers are process-wide globals.
 */
#include "platform/QuitSignals.h"

#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace plimzet {

namespace {

int signalPipe[2] = {-1, -1};
constexpr int handled[] = {SIGTERM, SIGINT, SIGHUP};
struct sigaction previous[std::size(handled)];

void onSignal(int number) {
    const unsigned char byte = static_cast<unsigned char>(number);
    // Only async-signal-safe calls here; a full pipe drops the byte, and one pending is enough.
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[0], &byte, 1);
}

} // namespace

QuitSignals::QuitSignals(QObject *parent) : QObject(parent) {
    // If this fails, no notifier or handler is installed, and the destructor then does nothing.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, signalPipe) != 0)
        return;
    m_notifier = new QSocketNotifier(signalPipe[1], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &QuitSignals::readSignal);
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < std::size(handled); ++i)
        ::sigaction(handled[i], &action, &previous[i]);
}

QuitSignals::~QuitSignals() {
    if (!m_notifier)
        return;
    // Handlers are restored before the sockets close, so a late signal never writes to a closed
    // descriptor.
    for (std::size_t i = 0; i < std::size(handled); ++i)
        ::sigaction(handled[i], &previous[i], nullptr);
    delete m_notifier;
    ::close(signalPipe[0]);
    ::close(signalPipe[1]);
    signalPipe[0] = signalPipe[1] = -1;
}

void QuitSignals::readSignal() {
    unsigned char byte = 0;
    // The socket is non-blocking, so the loop ends once it is empty instead of waiting.
    while (::read(signalPipe[1], &byte, 1) == 1)
        emit quitRequested(byte);
}

} // namespace plimzet
