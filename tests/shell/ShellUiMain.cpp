#include "core/ProgramApplication.h"

#include <QApplication>
#include <QQmlEngineExtensionPlugin>
#include <gtest/gtest.h>

Q_IMPORT_QML_PLUGIN(Plimzet_CorePlugin)
Q_IMPORT_QML_PLUGIN(Plimzet_ScreensPlugin)

// The program's tests run in a QApplication set up as the program sets it up.
int main(int argc, char **argv) {
    QApplication app(argc, argv);
    plimzet::prepareProgramApplication();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
