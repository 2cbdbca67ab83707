#pragma once

#include <QObject>
#include <QSocketNotifier>

namespace plimzet {

// Turns SIGTERM, SIGINT and SIGHUP (a session logging out, Ctrl-C in a terminal) into the signal
// quitRequested() on the main thread, so the program ends the way "Quit" ends it. The handler
// only writes a byte to a socket pair; the rest runs in the event loop. One per process; the
// previous handlers come back when it is destroyed.
class QuitSignals : public QObject {
    Q_OBJECT
public:
    explicit QuitSignals(QObject *parent = nullptr);
    ~QuitSignals() override;

signals:
    void quitRequested(int signalNumber);

private:
    void readSignal();

    QSocketNotifier *m_notifier = nullptr;
};

} // namespace plimzet
