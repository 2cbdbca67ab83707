#pragma once

#include <QObject>
#include <QStringList>

namespace plimzet {

class AppState;

// The program's answers to the desktop: "launch finished" schedules the first-launch welcome
// burst; "open these addresses" hands each plimzet:// address (scheme compared exactly, case
// included) to the state's sign-in redirect handling, one task per address, none awaited; other
// addresses are ignored. Main thread only.
class AppDelegate : public QObject {
    Q_OBJECT
public:
    // `state` defaults to the shared AppState.
    explicit AppDelegate(AppState *state = nullptr, QObject *parent = nullptr);

    void applicationDidFinishLaunching();
    // The addresses as the desktop passed them: QUrl lowercases schemes, so the exact-case check
    // is made on the text.
    void openUrls(const QStringList &addresses);

private:
    AppState *m_state;
};

} // namespace plimzet
