/*
 * Manages the per-user XDG autostart file for this program. isEnabled() reads its keys, program()
 * lets DesktopEntry find and resolve the Exec program, and setEnabled() either deletes the file or
 * rewrites it whole.
 */
#include "platform/AutostartEntry.h"

#include "platform/DesktopEntry.h"

#include <QFile>
#include <QSettings>
#include <QStandardPaths>

namespace plimzet {

QString AutostartEntry::path() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/autostart/plimzet.desktop");
}

bool AutostartEntry::isEnabled() {
    if (!QFile::exists(path()))
        return false;
    // A desktop's own settings turn an entry off by marking it hidden rather than removing it.
    QSettings entry(path(), QSettings::IniFormat);
    entry.beginGroup(QStringLiteral("Desktop Entry"));
    // A missing key reads as an empty string, which matches neither "true" nor "false", so an
    // entry with neither key counts as enabled.
    return entry.value(QStringLiteral("Hidden")).toString() != QStringLiteral("true") &&
           entry.value(QStringLiteral("X-GNOME-Autostart-enabled")).toString() != QStringLiteral("false");
}

QString AutostartEntry::program() {
    return DesktopEntry::programOfFile(path());
}

bool AutostartEntry::setEnabled(bool enabled, const QString &program) {
    // An already missing file counts as success, so turning off twice still answers true.
    if (!enabled)
        return !QFile::exists(path()) || QFile::remove(path());
    // The whole file is replaced, so a Hidden=true a desktop added is dropped and the entry reads
    // as enabled again.
    return DesktopEntry::write(path(), QStringLiteral("[Desktop Entry]\n"
                                                      "Type=Application\n"
                                                      "Name=Plimzet\n"
                                                      "Comment=Receive plimzets from friends\n"
                                                      "Exec=%1\n"
                                                      "Icon=plimzet\n"
                                                      "Terminal=false\n"
                                                      "X-GNOME-Autostart-enabled=true\n")
                                           .arg(DesktopEntry::execLine(program)));
}

} // namespace plimzet
