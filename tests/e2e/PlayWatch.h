#pragma once

#include <QDeadlineTimer>
#include <QObject>
#include <QTimer>
#include <functional>

// Follows one play of the shared confetti controller to the screen: once armed, polled every
// millisecond until the first frame of the main display's overlay after the next play was drawn
// (or 10 s passed), and idle otherwise. "Drawn" is the first poll that finds the window exposed
// and a frame advanced since the play: whichever came second drew the new particles (an exposure
// repaints the scene as it is). Each moment is reported as milliseconds since the epoch.
class PlayWatch : public QObject {
public:
    enum class Moment { Played, Frame };
    using Report = std::function<void(Moment, qint64 atMs)>;

    explicit PlayWatch(Report report);
    // Watches the next play (one armed while another is watched replaces it).
    void arm();

private:
    void poll();

    Report m_report;
    QTimer m_poll;
    const QTimer *m_hideTimer = nullptr;
    bool m_played = false;
    quint64 m_frames = 0;
    QDeadlineTimer m_deadline;
};
