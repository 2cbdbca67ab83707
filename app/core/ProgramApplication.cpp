#include "core/ProgramApplication.h"

#include "core/ApplicationIdentity.h"

#include <QApplication>
#include <QFont>
#include <QQuickWindow>
#include <QSGRendererInterface>

namespace plimzet {

void prepareProgramApplication() {
    applyApplicationIdentity();
    QApplication::setQuitOnLastWindowClosed(false);
    QFont font = QApplication::font();
    font.setPixelSize(13);
    QApplication::setFont(font);
    // The panel is a few hundred points of text and flat shapes: Qt Quick's software renderer
    // draws it at once and without a GL context, whose driver would hold tens of megabytes for
    // as long as the tray app runs.
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
}

} // namespace plimzet
