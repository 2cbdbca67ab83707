#include <QCoreApplication>
#include <gtest/gtest.h>

// main() for tests that need a Qt event loop (coroutines, sockets): a QCoreApplication for the
// whole run, so QCoro::waitFor and Qt networking work inside each test.
int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
