#pragma once

#include "platform/ScreenSaverWatch.h"

#include <QCoroTask>
#include <QObject>
#include <chrono>
#include <functional>
#include <memory>

namespace plimzet {

// Keeps bursts off a screen nobody should be disturbed on: while the screen is locked (its
// saver on) or the active window is full screen (a presentation, a film, a shared screen), a
// burst waits. The screensaver's state is followed over the bus; the full-screen window is asked
// of the X server at each check, and every poll interval while something waits (so a burst
// starts within that interval of the screen coming back). Main thread only.
class BurstGate : public QObject {
    Q_OBJECT
public:
    using Probe = std::function<bool()>;

    // The screensaver watch and the full-screen probe to ask; by default the desktop's.
    explicit BurstGate(std::unique_ptr<ScreenSaverWatch> saver = nullptr, Probe fullScreen = {},
                       std::chrono::milliseconds pollInterval = std::chrono::milliseconds(500),
                       QObject *parent = nullptr);
    ~BurstGate() override;

    // Whether a burst must wait now.
    bool closed() const;
    // True as soon as the gate is open, at once when it is; false when `longest` passed first
    // (or the gate went away meanwhile).
    QCoro::Task<bool> waitOpen(std::chrono::milliseconds longest);

private:
    std::unique_ptr<ScreenSaverWatch> m_saver;
    Probe m_fullScreen;
    std::chrono::milliseconds m_pollInterval;
};

} // namespace plimzet
