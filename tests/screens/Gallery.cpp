#include "ScreenHost.h"
#include "ScreenStates.h"
#include "screens/Theme.h"

#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QSettings>
#include <QTemporaryDir>
#include <QTextStream>

// Draws every screen in each of its states, in light and in dark, into <folder>/<scheme>/<state>.png
// and prints the folder; with state names after the scale, only those states. Usage:
// screens_gallery <folder> [scale] [state ...]
int main(int argc, char **argv) {
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (argc > 2)
        qputenv("QT_SCALE_FACTOR", argv[2]);
    QGuiApplication app(argc, argv);
    QTextStream out(stdout);
    if (argc < 2) {
        QTextStream(stderr) << "usage: screens_gallery <folder> [scale] [state ...]\n";
        return 2;
    }
    QCoreApplication::setOrganizationName(QStringLiteral("PlimzetGallery"));
    QCoreApplication::setApplicationName(QStringLiteral("Gallery"));
    QTemporaryDir scratch;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, scratch.path());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, scratch.path());

    const QDir folder(QString::fromLocal8Bit(argv[1]));
    QStringList only;
    for (int i = 3; i < argc; ++i)
        only.append(QString::fromLocal8Bit(argv[i]));
    int written = 0;
    for (const auto &[scheme, name] : {std::pair{plimzet::Theme::Scheme::Light, QStringLiteral("light")},
                                       std::pair{plimzet::Theme::Scheme::Dark, QStringLiteral("dark")}}) {
        plimzet::Theme::shared().setForced(scheme);
        QDir().mkpath(folder.filePath(name));
        for (const ScreenState &state : screenStates()) {
            if (!only.isEmpty() && !only.contains(state.name))
                continue;
            if (qEnvironmentVariableIsSet("PLIMZET_GALLERY_VERBOSE"))
                QTextStream(stderr) << name << "/" << state.name << "\n";
            ScreenHost host(state.declaration);
            state.prepare(host);
            const QString path = folder.filePath(name + u'/' + state.name + QStringLiteral(".png"));
            if (!host.grab().save(path)) {
                QTextStream(stderr) << "could not write " << path << "\n";
                return 1;
            }
            ++written;
        }
    }
    out << written << " screenshots in " << folder.absolutePath() << "\n";
    return 0;
}
