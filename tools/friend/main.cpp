#include "EventLog.h"
#include "FriendOptions.h"
#include "ScriptedFriend.h"
#include "StopSignals.h"

#include <QCoreApplication>
#include <QTimer>
#include <cstdlib>

// plimzet-friend: someone to send plimzets to. See FriendOptions for the command line and
// ScriptedFriend for what it does. The first SIGINT or SIGTERM stops it cleanly (exit status 0);
// a second one ends it at once.
int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("plimzet-friend"));
    QCoreApplication::setApplicationVersion(QStringLiteral(PLIMZET_VERSION));
    const FriendOptions options = FriendOptions::fromArguments(QCoreApplication::arguments());

    ScriptedFriend scriptedFriend(options);
    StopSignals stopSignals;
    int stops = 0;
    QObject::connect(&stopSignals, &StopSignals::received, &scriptedFriend, [&](int signalNumber) {
        if (++stops > 1)
            std::_Exit(128 + signalNumber);
        EventLog::event(QStringLiteral("stopping"));
        scriptedFriend.stop();
    });

    int status = 1;
    QTimer::singleShot(0, &scriptedFriend, [&] {
        QCoro::connect(scriptedFriend.run(), &scriptedFriend, [&](int result) {
            status = result;
            QCoreApplication::exit(result);
        });
    });
    QCoreApplication::exec();
    return status;
}
