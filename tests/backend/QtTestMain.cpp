#include <QCoreApplication>
#include <gtest/gtest.h>

// The shared client is configured by the test itself: it must find a stored session on its
// first use.
int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
