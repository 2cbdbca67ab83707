#pragma once

#include <QTimer>
#include <functional>

namespace plimzet {

// The frame clock of an overlay (an X11 window or a layer surface): a precise single-shot timer
// that runs only while its owner asks for frames. start() gives a first frame at once; after each
// frame the owner calls next(), which paces the following one to the display's refresh, or runs it
// at once after a late frame. Main thread only.
class FramePacer {
public:
    FramePacer(QObject *owner, std::function<void()> frame);

    // A first frame at once, unless the clock runs already.
    void start();
    // The next frame one refresh period after the last one was due (`now` in steady seconds).
    void next(double now, double refreshHz);
    bool isRunning() const { return m_timer.isActive(); }

private:
    QTimer m_timer;
    double m_due = 0;
};

} // namespace plimzet
