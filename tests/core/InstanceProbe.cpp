#include "platform/InstanceChannel.h"

#include <QCoreApplication>
#include <QTextStream>

// A program that behaves as the app does at start, for the hand-over tests:
//   instance-probe <socket> [arguments…]
// hands the arguments to a running instance and exits 0 when one took them; otherwise becomes the
// running instance, prints "listening", and prints each received argument list as one line
// ("received:" followed by the arguments joined by spaces) until it is ended.
int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    QStringList arguments = app.arguments().mid(1);
    if (arguments.isEmpty())
        return 2;
    plimzet::InstanceChannel channel(arguments.takeFirst());
    if (channel.handOver(arguments))
        return 0;
    QTextStream out(stdout);
    if (!channel.listen()) {
        out << "listen failed: " << channel.errorString() << Qt::endl;
        return 1;
    }
    out << "listening" << Qt::endl;
    for (const QString &argument : arguments)
        out << "own: " << argument << Qt::endl;
    QObject::connect(&channel, &plimzet::InstanceChannel::received, [&out](const QStringList &received) {
        out << "received:" << received.join(u' ') << Qt::endl;
    });
    return app.exec();
}
