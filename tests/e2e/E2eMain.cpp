#include "PersonDriver.h"
#include "core/ProgramApplication.h"

#include <QApplication>
#include <QQmlEngineExtensionPlugin>
#include <gtest/gtest.h>

Q_IMPORT_QML_PLUGIN(Plimzet_CorePlugin)
Q_IMPORT_QML_PLUGIN(Plimzet_ScreensPlugin)

// The test process runs one person's program itself; started again in person mode it runs the
// other person's (PersonDriver).
int main(int argc, char **argv) {
    QApplication app(argc, argv);
    plimzet::prepareProgramApplication();
    if (PersonDriver::isPersonProcess())
        return PersonDriver::run();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
