#pragma once

#include <QObject>

class QSocketNotifier;

// Turns SIGINT and SIGTERM into the Qt signal received(), delivered on the event loop. A signal
// handler may do almost nothing safely, so it only writes the signal's number into a pipe that
// the event loop watches. One instance at a time; the default handlers return when it is gone.
class StopSignals : public QObject {
    Q_OBJECT
public:
    explicit StopSignals(QObject *parent = nullptr);
    ~StopSignals() override;

signals:
    void received(int signalNumber);

private:
    void drainPipe();

    QSocketNotifier *m_notifier = nullptr;
};
