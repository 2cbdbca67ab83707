#include <QGuiApplication>
#include <gtest/gtest.h>

// main() for tests of windows and images: a QGuiApplication for the whole run. Without a display
// the tests use the offscreen platform.
int main(int argc, char **argv) {
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
