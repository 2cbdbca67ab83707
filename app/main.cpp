#include "core/PlimzetProgram.h"
#include "core/ProgramApplication.h"
#include "overlay/PreferXcb.h"
#include "platform/QuitSignals.h"

#include <QApplication>
#include <QQmlEngineExtensionPlugin>

Q_IMPORT_QML_PLUGIN(Plimzet_CorePlugin)
Q_IMPORT_QML_PLUGIN(Plimzet_ScreensPlugin)

// plimzet [plimzet://address ...]: the tray program. A second start hands its addresses (or, with
// none, a request to show the panel) to the running program and exits with status 0.
int main(int argc, char **argv) {
    // The overlays need X11 windows; on a Wayland desktop they run through XWayland.
    plimzet::preferXcbOnWayland();
    QApplication app(argc, argv);
    plimzet::prepareProgramApplication();
    plimzet::PlimzetProgram program(QApplication::arguments().mid(1));
    switch (program.start()) {
    case plimzet::PlimzetProgram::Start::HandedOver:
        return 0;
    case plimzet::PlimzetProgram::Start::Failed:
        return 1;
    case plimzet::PlimzetProgram::Start::Running:
        break;
    }
    // A session ending or Ctrl-C ends the program as "Quit" does.
    plimzet::QuitSignals quitSignals;
    QObject::connect(&quitSignals, &plimzet::QuitSignals::quitRequested, &program.shell(),
                     &plimzet::PanelShell::quit);
    return QApplication::exec();
}
