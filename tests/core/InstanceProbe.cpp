#include "platform/InstanceChannel.h"

#include <QCoreApplication>
#include <QTextStream>
#include <QThread>
#include <QTimer>

// A program that behaves as the app does at start, for the hand-over tests:
//   instance-probe <socket> [arguments…]
// claims the single-instance lock: hands the arguments to the running instance and exits 0 when
// one took them (1 when it never answered); otherwise becomes the running instance, prints
// "listening", then, after PLIMZET_PROBE_START_MS milliseconds of blocked start-up (the app
// building its panel before its event loop runs), prints each received argument list as one line
// ("received:" followed by the arguments joined by spaces). Receiving "quit" makes it quit as the
// app does: it stops taking hand-overs, prints "quitting" and ends 1.5 s later.
int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    QStringList arguments = app.arguments().mid(1);
    if (arguments.isEmpty())
        return 2;
    plimzet::InstanceChannel channel(arguments.takeFirst());
    switch (channel.claim(arguments, std::chrono::seconds(10))) {
    case plimzet::InstanceChannel::Claim::HandedOver:
        return 0;
    case plimzet::InstanceChannel::Claim::Failed:
        return 1;
    case plimzet::InstanceChannel::Claim::Running:
        break;
    }
    QTextStream out(stdout);
    if (!channel.isListening()) {
        out << "listen failed: " << channel.errorString() << Qt::endl;
        return 1;
    }
    out << "listening" << Qt::endl;
    for (const QString &argument : arguments)
        out << "own: " << argument << Qt::endl;
    QThread::msleep(qEnvironmentVariableIntValue("PLIMZET_PROBE_START_MS"));
    QObject::connect(&channel, &plimzet::InstanceChannel::received, [&](const QStringList &received) {
        out << "received:" << received.join(u' ') << Qt::endl;
        if (received == QStringList{QStringLiteral("quit")}) {
            channel.close();
            out << "quitting" << Qt::endl;
            QTimer::singleShot(1500, &app, &QCoreApplication::quit);
        }
    });
    return app.exec();
}
