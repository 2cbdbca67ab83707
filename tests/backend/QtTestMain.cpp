#include <QCoreApplication>
#include <gtest/gtest.h>

// An application object for the event loops the tests run; these tests configure the shared
// client themselves, because it must meet its backend (or a stored session) on its first use.
int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
