#pragma once

#include "core/AppDelegate.h"
#include "core/PanelShell.h"
#include "platform/InstanceChannel.h"
#include "platform/SchemeHandler.h"
#include "platform/WakeWatch.h"

#include <QObject>
#include <QStringList>
#include <memory>

namespace plimzet {

// The program as a whole, as main() runs it: one running program per user. start() first claims
// the single-instance lock: it either hands the addresses it was opened with (or, with none, a
// request to show the panel) to the program that holds it, or becomes the running program itself:
// it listens for later starts, builds the panel and the tray icon (which starts the session),
// reports "launch finished" (the first-launch welcome burst) and opens its own addresses. Once it
// is quitting it takes no more hand-overs. While running it tells the app state when the machine
// wakes from sleep or the network comes back. Main thread only; one per process.
// Running, it also makes itself the handler of plimzet:// addresses for this user (in the
// background) and keeps "Open at Login" in step.
class PlimzetProgram : public QObject {
    Q_OBJECT
public:
    enum class Start { Running, HandedOver, Failed };

    explicit PlimzetProgram(QStringList addresses, QString socketPath = InstanceChannel::defaultSocketPath(),
                            QObject *parent = nullptr);

    Start start();

    PanelShell &shell() { return m_shell; }
    AppDelegate &delegate() { return m_delegate; }
    InstanceChannel &channel() { return m_channel; }
    SchemeHandler &schemeHandler() { return m_scheme; }

private:
    QStringList m_addresses;
    InstanceChannel m_channel;
    AppDelegate m_delegate;
    PanelShell m_shell;
    SchemeHandler m_scheme;
    std::unique_ptr<WakeWatch> m_wake;
};

} // namespace plimzet
