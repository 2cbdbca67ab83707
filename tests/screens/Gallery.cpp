#include "Eventually.h"
#include "Records.h"
#include "ScreenHost.h"
#include "ScreenStates.h"
#include "screens/Theme.h"

#include <QAccessible>
#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSettings>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QTest>
#include <QTextStream>
#include <cstdio>
#include <memory>
#include <string_view>
#include <unistd.h>

namespace {

// The friends screen with `count` friends, for looking at a long list.
void showManyFriends(ScreenHost &host, int count) {
    QList<plimzet::Friend> friends;
    for (int i = 0; i < count; ++i)
        friends.append(plimzet::friendOf(QStringLiteral("id-%1").arg(i), QStringLiteral("friend_%1").arg(i),
                                         QStringLiteral("Friend %1").arg(i)));
    host.screen()->setProperty("friends", QVariant::fromValue(friends));
    host.screen()->setProperty("friendsLoaded", true);
    host.settle();
}

// Shows the named states in windows titled by their names until standard input closes, for
// looking at them with other tools (a screen reader's view of them, for one). "friends-200" is the
// friends screen with 200 friends. A line "<state> <property>=<text>" on standard input sets a
// property of that state's screen ("main mainView.offline=true"), "true" and "false" as booleans.
int show(const QStringList &names) {
    (void)eventually([] { return QAccessible::isActive(); }, 3000);
    std::vector<std::unique_ptr<ScreenHost>> hosts;
    const QList<ScreenState> states = screenStates();
    for (const QString &name : names) {
        const QString stateName =
            name == QLatin1String("friends-200") ? QStringLiteral("friends-empty") : name;
        const auto state = std::find_if(states.begin(), states.end(),
                                        [&](const ScreenState &s) { return s.name == stateName; });
        if (state == states.end()) {
            QTextStream(stderr) << "no state " << name << "\n";
            return 2;
        }
        auto host = std::make_unique<ScreenHost>(state->declaration);
        state->prepare(*host);
        if (name == QLatin1String("friends-200"))
            showManyFriends(*host, 200);
        host->window()->setTitle(name);
        hosts.push_back(std::move(host));
    }
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char line[4096];
        if (!std::fgets(line, sizeof line, stdin)) {
            QCoreApplication::quit();
            return;
        }
        const QString command = QString::fromUtf8(line).trimmed();
        const QString target = command.section(u' ', 0, 0);
        const QString assignment = command.section(u' ', 1);
        QString path = assignment.section(u'=', 0, 0);
        const QString text = assignment.section(u'=', 1);
        const qsizetype at = names.indexOf(target);
        if (at < 0)
            return;
        QObject *object = hosts[size_t(at)]->screen();
        while (path.contains(u'.') && object) {
            object = object->property(path.section(u'.', 0, 0).toUtf8()).value<QObject *>();
            path = path.section(u'.', 1);
        }
        if (object) {
            const QVariant value = text == QLatin1String("true")    ? QVariant(true)
                                   : text == QLatin1String("false") ? QVariant(false)
                                                                    : QVariant(text);
            object->setProperty(path.toUtf8(), value);
        }
    });
    std::printf("shown\n");
    std::fflush(stdout);
    return QCoreApplication::exec();
}

} // namespace

// Draws every screen in each of its states, in light and in dark, into <folder>/<scheme>/<state>.png
// and prints the folder; with state names after the scale, only those states. With --show, shows
// the named states instead (see show()). Usage: screens_gallery <folder> [scale] [state ...] or
// screens_gallery --show state ...
int main(int argc, char **argv) {
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (argc > 2 && std::string_view(argv[1]) != "--show")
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

    if (app.arguments().at(1) == QLatin1String("--show"))
        return show(app.arguments().mid(2));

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
