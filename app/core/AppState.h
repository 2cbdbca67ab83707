#pragma once

#include "core/ConfettiRequest.h"
#include "core/SessionPhase.h"
#include "core/SignInWait.h"
#include "realtime/RealtimeHandler.h"
#include "records/Friend.h"
#include "records/FriendRequest.h"
#include "records/Plimzet.h"
#include "records/Profile.h"

#include <QCoroQmlTask>
#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <QtQml/qqmlregistration.h>
#include <memory>
#include <optional>

class QJSEngine;
class QQmlEngine;

namespace plimzet {

class BurstGate;
class RealtimeService;

// The one app-wide state: the session phase and everything the screens observe (sign-in error,
// browser wait, friends and requests, Do Not Disturb, the history counter). It drives the phase
// from the auth service's events (one at a time), starts the realtime subscription once per
// signed-in session and stops it at sign-out, and handles what the subscription delivers.
//
// Lives on the main thread for the whole process; every field is read and written there. The
// asynchronous operations never fail: failures land in signInError / friendsError as the
// error's message. Exposed to QML as the singleton AppState (module Plimzet.Core); QML calls the
// asynchronous operations through loadAuth() / refreshFriendsAndRequests(), which return a task
// it may wait on with then().
class AppState : public QObject, public RealtimeHandler {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(Phase phase READ phase NOTIFY phaseChanged)
    Q_PROPERTY(plimzet::Profile profile READ profile NOTIFY phaseChanged)
    Q_PROPERTY(QString suggestedDisplayName READ suggestedDisplayName NOTIFY phaseChanged)
    Q_PROPERTY(QString avatarURL READ avatarURL NOTIFY phaseChanged)
    Q_PROPERTY(bool isRelayEmail READ isRelayEmail NOTIFY phaseChanged)
    Q_PROPERTY(QString signInError READ signInErrorText NOTIFY signInErrorChanged)
    Q_PROPERTY(bool awaitingCallback READ awaitingCallback NOTIFY awaitingCallbackChanged)
    Q_PROPERTY(QList<plimzet::Friend> friends READ friends NOTIFY friendsChanged)
    Q_PROPERTY(QList<plimzet::FriendRequest> incoming READ incoming NOTIFY incomingChanged)
    Q_PROPERTY(QList<plimzet::FriendRequest> outgoing READ outgoing NOTIFY outgoingChanged)
    Q_PROPERTY(QString friendsError READ friendsErrorText NOTIFY friendsErrorChanged)
    Q_PROPERTY(bool friendsLoaded READ friendsLoaded NOTIFY friendsLoadedChanged)
    Q_PROPERTY(bool dnd READ dnd NOTIFY dndChanged)
    Q_PROPERTY(int historyVersion READ historyVersion NOTIFY historyVersionChanged)
    Q_PROPERTY(bool offline READ offline NOTIFY offlineChanged)

public:
    // QML needs enumerators that start with a capital letter.
    enum Phase { NeedsOnboarding, Ready, Loading, SignedOut };
    Q_ENUM(Phase)

    ~AppState() override;

    // The single instance, created on first use (reads Do Not Disturb from the settings).
    static AppState &shared();
    // For the QML engine: the shared instance, owned by C++.
    static AppState *create(QQmlEngine *, QJSEngine *);

    // Session
    Q_INVOKABLE void start();
    QCoro::Task<void> runLoadAuth();
    Q_INVOKABLE QCoro::QmlTask loadAuth();
    // The one sign-out of the screens: the auth service signs out every session of the user
    // (a failure is ignored), then loadAuth() moves the phase on.
    QCoro::Task<void> runSignOut();
    Q_INVOKABLE QCoro::QmlTask signOut();
    // Before the program exits: the realtime channel is left and the socket closed, so the server
    // sees a clean goodbye rather than a dropped connection.
    QCoro::Task<void> shutdown();

    // Sign-in. Both buttons sign in through the browser, each click an attempt of its own with its
    // own code verifier, so that any browser tab still open can finish. Only a redirect that
    // answers an attempt under way is taken (never tokens in the address, never while signed in);
    // anything else is logged and changes nothing. The browser wait ends with the attempts it
    // waits on: answered, cancelled, or expired.
    Q_INVOKABLE void signIn();
    Q_INVOKABLE void signInWithApple();
    Q_INVOKABLE void cancelSignIn();
    QCoro::Task<void> handleAuthCallback(QUrl url);

    // The machine woke from sleep, or the network came back: the session is checked against the
    // wall clock (refreshed when near or past its expiry), the live connection opened again at
    // once (after a sleep, a new one), a waiting subscription or start-up retried now.
    void resumeAfterSleep();
    void networkReturned();

    // Social state and incoming plimzets
    QCoro::Task<void> runRefreshFriendsAndRequests() override;
    Q_INVOKABLE QCoro::QmlTask refreshFriendsAndRequests();
    QCoro::Task<void> handleIncomingPlimzet(Plimzet plimzet) override;
    // Plimzets that arrived while nothing listened: filtered as live ones are; those younger than
    // two minutes play as if live (oldest first, one after another, at most three), the rest
    // become one notification. After a resumption friends and requests are loaded again, and a
    // request that came meanwhile is announced as a live one would be.
    QCoro::Task<void> handleCaughtUp(QList<Plimzet> plimzets, bool resumed) override;
    QCoro::Task<void> postNotification(QString title, QString body, QString topic) override;
    // The person clicked a notification of this app or one of its actions: the panel opens on the
    // screen it is about (screenRequested), or a friend request's "accept" accepts it.
    void notificationActivated(const QString &topic, const QString &action);
    void blockAdded(const QString &userId) override;
    void muteAdded(const QString &userId) override;
    Q_INVOKABLE void toggleDnd();
    void playWelcomeIfNeeded();
    // The change-handle screen's one write of the phase: ready with the renamed profile.
    Q_INVOKABLE void setReadyProfile(const plimzet::Profile &profile);

    // Observable state
    const SessionPhase &sessionPhase() const { return m_phase; }
    Phase phase() const;
    Profile profile() const { return m_phase.profile; }
    QString suggestedDisplayName() const { return m_phase.suggestedDisplayName; }
    QString avatarURL() const { return m_phase.avatarURL.value_or(QString()); }
    bool isRelayEmail() const { return m_phase.isRelayEmail; }
    const std::optional<QString> &signInError() const { return m_signInError; }
    QString signInErrorText() const { return m_signInError.value_or(QString()); }
    bool awaitingCallback() const { return m_signInWait.waiting(); }
    const QList<Friend> &friends() const { return m_friends; }
    const QList<FriendRequest> &incoming() const { return m_incoming; }
    const QList<FriendRequest> &outgoing() const { return m_outgoing; }
    const std::optional<QString> &friendsError() const { return m_friendsError; }
    QString friendsErrorText() const { return m_friendsError.value_or(QString()); }
    bool friendsLoaded() const { return m_friendsLoaded; }
    bool dnd() const { return m_dnd; }
    // The user's blocks and mutes as this program holds them (nothing until first read). Loaded
    // with the friends and added to as realtime announces new ones; a listed sender is read again
    // before a plimzet of theirs is dropped or muted, since nothing announces a lifted one.
    const std::optional<QSet<QString>> &knownBlocks() const { return m_blocks; }
    const std::optional<QSet<QString>> &knownMutes() const { return m_mutes; }
    int historyVersion() const { return m_historyVersion; }
    // True while the backend cannot be reached: the start-up could not read the profile for want
    // of a connection (and is retrying), or the live connection has been down a few seconds.
    bool offline() const { return m_unreachable || m_liveDown; }
    RealtimeService &realtime();
    bool realtimeStarted() const { return m_realtimeStarted; }

    // Where bursts go: the overlays on every display, or a test's observer.
    void setConfettiSink(ConfettiSink sink);
    // What holds a friend's burst back while the screen is locked or shows a full-screen window;
    // the desktop's unless a test sets its own.
    BurstGate &burstGate();
    void setBurstGate(std::unique_ptr<BurstGate> gate);
    // Seconds before the welcome burst plays (0.6); tests shorten it.
    void setWelcomeDelayForTesting(std::chrono::milliseconds delay) { m_welcomeDelay = delay; }
    // How long the browser wait lasts (ten minutes); tests shorten it.
    void setSignInWaitForTesting(std::chrono::milliseconds lifetime) { m_signInWait.setLifetime(lifetime); }

signals:
    void phaseChanged();
    void signInErrorChanged();
    void awaitingCallbackChanged();
    void friendsChanged();
    void incomingChanged();
    void outgoingChanged();
    void friendsErrorChanged();
    void friendsLoadedChanged();
    void dndChanged();
    void historyVersionChanged();
    void offlineChanged();
    // What became of one plimzet sent to the user: "played", "muted" (notified), "blocked", "dnd"
    // or "announced" (part of an away summary), and whether it came live or was caught up; for
    // observers such as tests and benches.
    void incomingHandled(const QString &id, const QString &outcome, bool caughtUp);
    // Every auth event the loop has finished handling; for observers that wait for the session.
    void authEventHandled();
    // The panel should open on "friends" or "history".
    void screenRequested(const QString &screen);

private:
    AppState();

    QCoro::Task<void> authEventLoop();
    QCoro::Task<void> startBrowserSignIn(QString provider);
    // Forgets attempts the wait has given up on, so that their codes are refused too.
    void dropAttempts(const QStringList &attemptIds);
    // The lists and flags that belong to one account go when another account (or none) is seen.
    void adoptAccount(const QString &userId);
    QCoro::Task<QString> senderName(QString userId);
    // Whether the user blocked (or muted) the sender. The copy in memory answers "no" at once;
    // "yes", or no copy yet, is read from the backend and the copy takes the answer. A failing
    // read answers "no", so a failing backend blocks and mutes nobody.
    QCoro::Task<bool> filters(bool blocks, QString userId);
    // Reads both lists again into the copies (a failed read leaves its copy as it was).
    QCoro::Task<void> reloadFilters();
    // Takes a read of the blocks (or mutes) started when m_filterEvents was `eventsAtStart`: ids
    // announced while it was under way stay in.
    void adoptFilterList(bool blocks, QSet<QString> read, quint64 eventsAtStart);
    // Names the sender, then plays the burst, or for a muted sender posts the quiet notification.
    // A burst waits while the screen is locked or full screen, at most until the plimzet is two
    // minutes old; then it becomes the away notification instead.
    QCoro::Task<void> present(Plimzet plimzet, bool muted, bool caughtUp);
    QCoro::Task<void> playWelcomeLater(std::chrono::milliseconds delay);
    void play(const ConfettiRequest &request);

    void setPhase(SessionPhase phase);
    void setUnreachable(bool unreachable);
    void setLiveDown(bool down);
    void retryLoadAuthNow();
    void reconnect(bool afterSleep);
    QCoro::Task<void> pause(std::chrono::milliseconds delay);
    void setSignInError(std::optional<QString> message);

    SessionPhase m_phase;
    std::optional<QString> m_signInError;
    SignInWait m_signInWait;
    // The account whose friends and requests are held; raised generation drops late answers.
    QString m_accountId;
    quint64 m_accountGeneration = 0;
    QList<Friend> m_friends;
    QList<FriendRequest> m_incoming;
    QList<FriendRequest> m_outgoing;
    std::optional<QString> m_friendsError;
    bool m_friendsLoaded = false;
    bool m_dnd = false;
    std::optional<QSet<QString>> m_blocks;
    std::optional<QSet<QString>> m_mutes;
    // Blocks and mutes realtime announced for this account, and how many announcements so far.
    QSet<QString> m_announcedBlocks;
    QSet<QString> m_announcedMutes;
    quint64 m_filterEvents = 0;
    int m_historyVersion = 0;
    bool m_authLoopRunning = false;
    // The profile read failed for want of a connection while a session exists; retried by
    // m_loadRetry with growing delays and at once when the network or the session comes back.
    bool m_unreachable = false;
    QTimer *m_loadRetry = nullptr;
    int m_loadRetries = 0;
    // The live connection is down for longer than a moment (m_liveDownGrace).
    bool m_liveDown = false;
    QTimer *m_liveDownGrace = nullptr;
    // A sign-out the person asked for is under way: its SIGNED_OUT is no news to them. Cleared
    // by that event, or by the next sign-in when there was no session to sign out.
    bool m_signOutRequested = false;
    std::unique_ptr<RealtimeService> m_realtime;
    bool m_realtimeStarted = false;
    bool m_started = false;
    ConfettiSink m_confettiSink;
    std::unique_ptr<BurstGate> m_burstGate;
    std::chrono::milliseconds m_welcomeDelay{600};
};

} // namespace plimzet
