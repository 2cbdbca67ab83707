#include "loop/EpollEventDispatcher.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

// main() for tests that run server code in their own process: the event loop is the one the
// program runs on (epoll), so what the tests see is what the server does.
int main(int argc, char **argv) {
    QCoreApplication::setEventDispatcher(new plimzet::server::EpollEventDispatcher);
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
