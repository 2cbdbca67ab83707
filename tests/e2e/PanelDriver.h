#pragma once

#include "TestAccounts.h"
#include "core/PlimzetProgram.h"

#include <QString>
#include <optional>

class QQuickItem;

// One person's running program in this process, driven through its panel the way a person does:
// items found by objectName among the visible ones, clicked and typed into with synthesised
// events. Every wait is bounded; a step that fails answers false (or an empty value) and leaves
// the reason in lastFailure().
class PanelDriver {
public:
    explicit PanelDriver(plimzet::PlimzetProgram &program) : m_program(program) {}

    QQuickItem *find(const QString &objectName) const;
    // The first visible item whose objectName starts with `prefix`.
    QQuickItem *findPrefix(const QString &prefix) const;
    bool waitFor(const QString &objectName, int timeoutMs = 20000);
    bool click(const QString &objectName);
    bool typeInto(const QString &objectName, const QString &text);

    // "Continue with Google", the identity page played over HTTP, the plimzet:// address handed
    // to the program, then the handle chosen on the onboarding screen: ends on the main screen.
    bool signInAndOnboard(const TestAccount &account);
    // The add form with "@handle", and the request sent.
    bool requestFriend(const QString &handle);
    // Accepts the one incoming request on the friends screen; true once the requester is a friend.
    bool acceptRequest(const QString &fromUserId);
    // Closes the panel and opens it again, as a click on the tray icon would.
    void reopenPanel();
    // Waits until `userId` is a friend row.
    bool waitForFriendRow(const QString &userId, int timeoutMs = 30000);
    // Opens the send screen from the friend's row and clicks "Send". Answers the moment of the
    // click (milliseconds since the epoch) once the send screen has closed again (sent), or
    // nothing when the send failed (its error text in lastFailure()).
    // With `durationIndex` set, the duration slider is moved to that step first.
    std::optional<qint64> sendTo(const QString &userId, std::optional<int> durationIndex = std::nullopt);
    // Whether sendTo() lets a successful send play on the sender's own screens (it does unless
    // turned off: a bench measures the road as it is between two machines without it).
    void setOwnConfetti(bool on) { m_ownConfetti = on; }
    // Clicks the bell in the header; answers the Do Not Disturb switch afterwards.
    bool toggleDnd();
    // "Quit Plimzet" from the header menu (the caller runs the event loop to its end).
    bool clickQuit();

    const QString &lastFailure() const { return m_failure; }
    // The emoji the last sendTo() sent (the send screen's choice at the click).
    const QString &lastSentEmoji() const { return m_sentEmoji; }
    // When the last sendTo()'s send call had returned and the sender's own play had started.
    qint64 lastSendAnswered() const { return m_sendAnswered; }

private:
    bool fail(const QString &why);
    bool openMainScreen();

    plimzet::PlimzetProgram &m_program;
    QString m_failure;
    QString m_sentEmoji;
    qint64 m_sendAnswered = 0;
    bool m_ownConfetti = true;
};

// Milliseconds since the epoch, the clock the server's timestamps use too.
qint64 wallClockMs();
