#include "core/ProgramApplication.h"

#include "core/ApplicationIdentity.h"

#include <QApplication>
#include <QFont>

namespace plimzet {

void prepareProgramApplication() {
    applyApplicationIdentity();
    QApplication::setQuitOnLastWindowClosed(false);
    QFont font = QApplication::font();
    font.setPixelSize(13);
    QApplication::setFont(font);
}

} // namespace plimzet
