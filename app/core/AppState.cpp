/*
 * Keeps the program's session and social state for the interface. Auth events from the shared
 * client drive runLoadAuth, which decides the phase (signed out, loading, onboarding, ready),
 * starts or stops the live subscription, and retries on outages. Friends, requests and block/mute
 * copies belong to one account at a time: m_accountGeneration is bumped on each change of account,
 * and every async read compares it after resuming so that stale answers are dropped. Each incoming
 * or caught-up plimzet ends in exactly one incomingHandled outcome: blocked, dnd, muted, announced
 * or played. Coroutines hold a QPointer to themselves and check it after every suspension; start()
 * must run before any auth event is handled.
 */
#include "core/AppState.h"

#include "async/StartTask.h"
#include "backend/ErrorMessage.h"
#include "backend/FriendsService.h"
#include "backend/Preferences.h"
#include "backend/ProfileService.h"
#include "backend/SupabaseClient.h"
#include "core/BurstGate.h"
#include "core/CoreLog.h"
#include "core/PlimzetAuth.h"
#include "notifications/NotificationManager.h"
#include "overlay/Burst.h"
#include "overlay/ConfettiController.h"
#include "platform/UrlOpener.h"
#include "realtime/RealtimeService.h"
#include "records/JsonFields.h"
#include "records/Timestamp.h"

#include <QCoroTimer>
#include <QMetaEnum>
#include <QPointer>
#include <QSettings>
#include <QTimer>

namespace plimzet {

namespace {

// Read once in the constructor, defaulting to off, and written on every toggleDnd, so the switch
// survives restarts.
const QString dndKey = QStringLiteral("plimzet.dnd");
// Once stored as true, no later launch plays the welcome burst.
const QString welcomedKey = QStringLiteral("plimzet.welcomed");
const QString browserFailedMessage =
    QStringLiteral("Could not open your browser. Try opening Plimzet again.");
const QString unknownSender = QStringLiteral("a friend");
const QString mutedBody = QStringLiteral("(muted — confetti suppressed)");
const QString sessionEndedMessage =
    QStringLiteral("Your session ended, so Plimzet signed you out. Sign in again to keep getting plimzets.");
const QString friendRequestTitle = QStringLiteral("New friend request");
const QString friendRequestBody = QStringLiteral("Someone wants to be your Plimzet friend.");
// What a notification is about, handed back when it is clicked.
const QString historyTopic = QStringLiteral("history");
const QString friendsTopic = QStringLiteral("friends");
// A prefix: the friend request's id follows it. postNotification adds an Accept action for such
// topics, and notificationActivated cuts the prefix off to recover the id.
const QString friendRequestTopic = QStringLiteral("friend-request:");

// A caught-up plimzet younger than this plays as if live; older ones are summed up.
constexpr qint64 liveAgeSeconds = 120;
// Applies per catch-up and counts only unmuted plays: with five young unmuted plimzets, three play
// and two go into the away summary.
constexpr int caughtUpPlaysAtMost = 3;
// The live connection may blink (a re-join) without the person being told.
constexpr int liveDownGraceMs = 5000;
// Retries of a start-up that could not reach the backend; the last delay repeats.
const std::chrono::milliseconds loadRetryDelays[] = {std::chrono::seconds(2), std::chrono::seconds(5),
                                                     std::chrono::seconds(10), std::chrono::seconds(30)};

// One plimzet gives the singular title; four give "4 plimzets arrived while you were away".
QString awayTitle(qsizetype count) {
    return count == 1 ? QStringLiteral("1 plimzet arrived while you were away")
                      : QStringLiteral("%1 plimzets arrived while you were away").arg(count);
}

// The sender-name row of the profiles read: either field may be missing or null.
struct SenderNameRow {
    std::optional<QString> display_name;
    std::optional<QString> handle;

    static SenderNameRow fromJson(const QJsonObject &object) {
        return {JsonFields::optionalString(object, QStringLiteral("display_name")),
                JsonFields::optionalString(object, QStringLiteral("handle"))};
    }
};

} // namespace

// Both timers are children, so they go with this object. m_loadRetry reruns runLoadAuth after a
// backoff delay. m_liveDownGrace marks the live connection down only if no join stops it within
// 5000 ms. An expired sign-in wait forgets its attempts through dropAttempts.
AppState::AppState() : m_dnd(QSettings().value(dndKey, false).toBool()) {
    m_loadRetry = new QTimer(this);
    m_loadRetry->setSingleShot(true);
    connect(m_loadRetry, &QTimer::timeout, this, [this] { startTask(this, runLoadAuth()); });
    m_liveDownGrace = new QTimer(this);
    m_liveDownGrace->setSingleShot(true);
    m_liveDownGrace->setInterval(liveDownGraceMs);
    connect(m_liveDownGrace, &QTimer::timeout, this, [this] { setLiveDown(true); });
    connect(&m_signInWait, &SignInWait::waitingChanged, this, &AppState::awaitingCallbackChanged);
    connect(&m_signInWait, &SignInWait::expired, this, &AppState::dropAttempts);
}

AppState::~AppState() = default;

AppState &AppState::shared() {
    // Created on first use and never destroyed: it lives for the whole process, and tasks in
    // flight at exit must not resume into a destroyed object.
    static AppState *const instance = new AppState();
    return *instance;
}

// The QML singleton factory hands out the shared instance; C++ ownership stops the QML engine from
// deleting it.
AppState *AppState::create(QQmlEngine *, QJSEngine *) {
    AppState *instance = &shared();
    QJSEngine::setObjectOwnership(instance, QJSEngine::CppOwnership);
    return instance;
}

// The service is created on first use, and its join handler is connected once with it. The handler
// drives the live-down grace timer and drops the block and mute copies on every leave.
RealtimeService &AppState::realtime() {
    if (!m_realtime) {
        m_realtime = std::make_unique<RealtimeService>(this, this);
        connect(m_realtime.get(), &RealtimeService::joinedChanged, this, [this](bool joined) {
            // Changes to the blocks and mutes made while nothing listened were not announced: the
            // copies are read again at the catch-up that follows the next join.
            if (!joined) {
                m_blocks.reset();
                m_mutes.reset();
            }
            // A leave caused by stop() arrives with m_realtimeStarted already false, so it clears
            // the offline state instead of starting the grace timer. A second drop while the timer
            // runs, or while already down, does not restart it.
            if (joined || !m_realtimeStarted) {
                m_liveDownGrace->stop();
                setLiveDown(false);
            } else if (!m_liveDownGrace->isActive() && !m_liveDown) {
                m_liveDownGrace->start();
            }
        });
    }
    return *m_realtime;
}

// offlineChanged fires only when offline() reads differently before and after. Clearing the outage
// also resets the retry count, so the next outage starts again from the 2 s delay.
void AppState::setUnreachable(bool unreachable) {
    if (unreachable == m_unreachable)
        return;
    const bool before = offline();
    m_unreachable = unreachable;
    if (!unreachable) {
        m_loadRetry->stop();
        m_loadRetries = 0;
    }
    if (offline() != before)
        emit offlineChanged();
}

void AppState::setLiveDown(bool down) {
    if (down == m_liveDown)
        return;
    const bool before = offline();
    m_liveDown = down;
    qCInfo(lcCore) << (down ? "live connection down" : "live connection back");
    if (offline() != before)
        emit offlineChanged();
}

// Acts only while an outage is recorded. The pending timer is stopped first so that the start-up
// is not run twice.
void AppState::retryLoadAuthNow() {
    if (!m_unreachable)
        return;
    m_loadRetry->stop();
    startTask(this, runLoadAuth());
}

void AppState::resumeAfterSleep() {
    qCInfo(lcCore) << "woke from sleep: reconnecting";
    reconnect(true);
}

void AppState::networkReturned() {
    qCInfo(lcCore) << "network back: reconnecting";
    reconnect(false);
}

// The session is rechecked first. After sleep the realtime socket is restarted; when the network
// returns, a reconnect is only hurried. The subscription is touched only when it was started. An
// outage retry then runs at once rather than waiting for its timer.
void AppState::reconnect(bool afterSleep) {
    supabase::Client &client = supabaseClient();
    client.auth().recheckSession();
    if (m_realtimeStarted) {
        if (afterSleep)
            client.realtime().restartConnection();
        else
            client.realtime().reconnectNow();
        realtime().retryNow();
    }
    retryLoadAuthNow();
}

// The signedOut kind breaks out of the switch to the final return, which also covers any value no
// case names.
AppState::Phase AppState::phase() const {
    switch (m_phase.kind) {
    case SessionPhase::Kind::needsOnboarding:
        return NeedsOnboarding;
    case SessionPhase::Kind::ready:
        return Ready;
    case SessionPhase::Kind::loading:
        return Loading;
    case SessionPhase::Kind::signedOut:
        break;
    }
    return SignedOut;
}

// An equal phase emits nothing. The log prints the enum key of the mapped QML phase.
void AppState::setPhase(SessionPhase phase) {
    if (phase == m_phase)
        return;
    m_phase = std::move(phase);
    qCInfo(lcCore).noquote() << "phase:" << QMetaEnum::fromType<Phase>().valueToKey(this->phase());
    emit phaseChanged();
}

// nullopt clears the message. Only a present message is logged, and an unchanged one emits
// nothing.
void AppState::setSignInError(std::optional<QString> message) {
    if (message == m_signInError)
        return;
    m_signInError = std::move(message);
    if (m_signInError)
        qCInfo(lcCore).noquote() << "sign-in error:" << *m_signInError;
    emit signInErrorChanged();
}

// An empty id (nobody signed in) counts as an account too. Bumping the generation makes refreshes
// and filter reads still in flight discard their answers. Each list signal fires only if that list
// held something, and only after every field has been cleared.
void AppState::adoptAccount(const QString &userId) {
    if (userId == m_accountId)
        return;
    m_accountId = userId;
    ++m_accountGeneration;
    // The subscription is always the signed-in user's: another account's session (replaced
    // without a sign-out) gets one of its own once it is ready.
    if (m_realtimeStarted) {
        m_realtimeStarted = false;
        realtime().stop();
        m_liveDownGrace->stop();
        setLiveDown(false);
    }
    // Nothing of the previous account may show while the next one's lists load (or fail to).
    const bool hadFriends = !m_friends.isEmpty();
    const bool hadIncoming = !m_incoming.isEmpty();
    const bool hadOutgoing = !m_outgoing.isEmpty();
    const bool hadError = m_friendsError.has_value();
    const bool wasLoaded = m_friendsLoaded;
    m_blocks.reset();
    m_mutes.reset();
    m_announcedBlocks.clear();
    m_announcedMutes.clear();
    m_friends.clear();
    m_incoming.clear();
    m_outgoing.clear();
    m_friendsError.reset();
    m_friendsLoaded = false;
    if (hadFriends)
        emit friendsChanged();
    if (hadIncoming)
        emit incomingChanged();
    if (hadOutgoing)
        emit outgoingChanged();
    if (hadError)
        emit friendsErrorChanged();
    if (wasLoaded)
        emit friendsLoadedChanged();
}

// While a sink is set, play() hands every request to it instead of to the shared
// ConfettiController.
void AppState::setConfettiSink(ConfettiSink sink) {
    m_confettiSink = std::move(sink);
}

// Created on first use unless setBurstGate installed one earlier.
BurstGate &AppState::burstGate() {
    if (!m_burstGate)
        m_burstGate = std::make_unique<BurstGate>();
    return *m_burstGate;
}

void AppState::setBurstGate(std::unique_ptr<BurstGate> gate) {
    m_burstGate = std::move(gate);
}

void AppState::play(const ConfettiRequest &request) {
    if (m_confettiSink) {
        m_confettiSink(request);
        return;
    }
    ConfettiController::shared().play(request.emoji, request.intensity, request.duration, request.style,
                                      request.fromName);
}

// Runs once; later calls return at once. The auth event loop begins here, along with a refresh of
// the notification status, and notification clicks are routed to notificationActivated.
void AppState::start() {
    if (m_started)
        return;
    m_started = true;
    startTask(this, authEventLoop());
    startTask(this, NotificationManager::shared().refreshStatus());
    connect(&NotificationManager::shared(), &NotificationManager::activated, this,
            &AppState::notificationActivated);
}

// Handles one event at a time: each handler is awaited before the next event is asked for, so the
// runLoadAuth calls made from events never overlap one another. The loop ends when the stream
// yields nothing or this object is gone. authEventHandled follows every event, ignored ones
// included.
QCoro::Task<void> AppState::authEventLoop() {
    QPointer<AppState> self(this);
    std::shared_ptr<supabase::EventStream<supabase::AuthEvent>> events = supabaseClient().auth().events();
    for (;;) {
        auto pending = events->next();
        const std::optional<supabase::AuthEvent> event = co_await pending;
        if (!event || !self)
            co_return;
        switch (event->event) {
        case supabase::AuthChangeEvent::SignedOut:
            // Not asked for here: the server ended the session (revoked, or signed out elsewhere).
            if (!self->m_signOutRequested && (self->m_phase.kind == SessionPhase::Kind::ready ||
                                              self->m_phase.kind == SessionPhase::Kind::needsOnboarding))
                self->setSignInError(sessionEndedMessage);
            // Cleared after the check, so only the first SignedOut after a request counts as asked
            // for.
            self->m_signOutRequested = false;
            co_await self->runLoadAuth();
            break;
        case supabase::AuthChangeEvent::SignedIn:
            // A sign-out asked for while there was no session sends no event: it is over now.
            self->m_signOutRequested = false;
            co_await self->runLoadAuth();
            break;
        case supabase::AuthChangeEvent::InitialSession:
            co_await self->runLoadAuth();
            break;
        case supabase::AuthChangeEvent::TokenRefreshed:
            // A fresh token: a subscription or a start-up waiting to try again goes now.
            if (self->m_realtimeStarted)
                self->realtime().retryNow();
            self->retryLoadAuthNow();
            break;
        default:
            break;
        }
        if (!self)
            co_return;
        emit self->authEventHandled();
    }
}

QCoro::QmlTask AppState::loadAuth() {
    return runLoadAuth();
}

// Everything before the first co_await runs synchronously: the account is adopted and waiting
// attempts are dropped. Afterwards there are four outcomes: an outage retries later, any other
// failure signs out locally, a profile makes the phase ready and starts the live subscription and
// lists, and no profile leads to onboarding.
QCoro::Task<void> AppState::runLoadAuth() {
    QPointer<AppState> self(this);
    const std::optional<supabase::User> signedIn = supabaseClient().auth().currentUser();
    adoptAccount(signedIn ? signedIn->id : QString());
    // Signed in, however it came about: no browser tab is awaited any more.
    if (signedIn)
        dropAttempts(m_signInWait.clear());
    if (!signedIn) {
        setUnreachable(false);
        setPhase(SessionPhase::signedOut());
        if (m_realtimeStarted) {
            m_realtimeStarted = false;
            realtime().stop();
            m_liveDownGrace->stop();
            setLiveDown(false);
        }
        co_return;
    }

    std::optional<Profile> profile;
    std::optional<QString> failure;
    bool outage = false;
    bool refused = false;
    try {
        auto pending = ProfileService::getMyProfile();
        profile = co_await pending;
    } catch (const std::exception &error) {
        failure = errorMessage(error);
        outage = isOutage(error);
        refused = isRefusedSession(error);
    }
    if (!self)
        co_return;
    // An outage counts only while a user is still signed in after the read. If the session
    // vanished meanwhile, the general failure branch runs instead.
    if (failure && outage && supabaseClient().auth().currentUser()) {
        // No connection says nothing about the session: the screen stays (loading at start-up)
        // with the offline notice, and the read is tried again.
        qCInfo(lcCore).noquote() << "backend unreachable:" << *failure;
        setUnreachable(true);
        const std::size_t count = std::size(loadRetryDelays);
        // Delays follow the retry count: 0 gives 2 s, 1 gives 5 s, 2 gives 10 s, and 3 or more
        // give 30 s, because the index is clamped to the last entry.
        m_loadRetry->start(loadRetryDelays[std::min<std::size_t>(std::size_t(m_loadRetries), count - 1)]);
        ++m_loadRetries;
        co_return;
    }
    if (failure) {
        // The sign-in screen offers a new sign-in, and a sign-in answer is taken only while nobody
        // is signed in: the session the read failed with goes, or the screen would be a dead end.
        // A session the server no longer honours is said as such.
        setUnreachable(false);
        setSignInError(refused ? sessionEndedMessage : *failure);
        setPhase(SessionPhase::signedOut());
        // Marks the SignedOut event caused by this local sign-out as asked for, so its handler
        // resets the flag without replacing the message just set.
        m_signOutRequested = true;
        try {
            auto pending = supabaseClient().auth().signOut(supabase::SignOutScope::Local);
            co_await pending;
        } catch (const std::exception &error) {
            qCInfo(lcCore) << "local sign-out failed:" << errorMessage(error);
        }
        co_return;
    }
    setUnreachable(false);

    // A read with no failure and no profile means the account has no profile yet, which leads to
    // the onboarding branch.
    if (profile) {
        setPhase(SessionPhase::ready(*profile));
        // Checked and set in one step after the suspension: overlapping runs start it once.
        if (!m_realtimeStarted) {
            m_realtimeStarted = true;
            realtime().start();
            // A subscription that never joins counts as down as well.
            if (!realtime().isJoined())
                m_liveDownGrace->start();
        }
        co_await runRefreshFriendsAndRequests();
        co_return;
    }

    const OnboardingSeed seed = PlimzetAuth::onboardingSeed();
    const std::optional<supabase::User> user = supabaseClient().auth().currentUser();
    // The relay flag comes from the e-mail of the user signed in now, read again after the profile
    // read.
    const bool relay = user && PlimzetAuth::isRelayEmail(user->email);
    setPhase(SessionPhase::needsOnboarding(seed.suggestedDisplayName, seed.avatarURL, relay));
}

QCoro::QmlTask AppState::signOut() {
    return runSignOut();
}

// A global sign-out whose failure is only logged: runLoadAuth then decides from whatever session
// remains. The flag set first makes the resulting SignedOut event count as asked for.
QCoro::Task<void> AppState::runSignOut() {
    QPointer<AppState> self(this);
    m_signOutRequested = true;
    try {
        auto pending = supabaseClient().auth().signOut(supabase::SignOutScope::Global);
        co_await pending;
    } catch (const std::exception &error) {
        qCInfo(lcCore) << "sign-out failed, going on:" << errorMessage(error);
    }
    if (self)
        co_await self->runLoadAuth();
}

// The flag is cleared before leaving, so the join handler treats the leave as a stop. The socket
// is closed only after the channel has been left.
QCoro::Task<void> AppState::shutdown() {
    QPointer<AppState> self(this);
    if (m_realtimeStarted) {
        m_realtimeStarted = false;
        co_await realtime().leave();
    }
    if (self)
        supabaseClient().realtime().disconnectSocket();
}

void AppState::signIn() {
    startTask(this, startBrowserSignIn(QStringLiteral("google")));
}

void AppState::signInWithApple() {
    startTask(this, startBrowserSignIn(QStringLiteral("apple")));
}

// Any earlier error is cleared first. sessionBefore records whether a session already existed, so
// a session that appears during the await shows that another attempt won.
QCoro::Task<void> AppState::startBrowserSignIn(QString provider) {
    QPointer<AppState> self(this);
    setSignInError(std::nullopt);
    const bool sessionBefore = supabaseClient().auth().currentSession().has_value();
    std::optional<supabase::AuthClient::OAuthAttempt> attempt;
    std::optional<QString> failure;
    try {
        auto pending = supabaseClient().auth().beginOAuthAttempt(provider);
        attempt = co_await pending;
    } catch (const std::exception &error) {
        failure = errorMessage(error);
    }
    if (!self)
        co_return;
    if (failure) {
        self->setSignInError(failure);
        co_return;
    }
    // Another attempt (a double click) finished while this one was being made: no tab for it.
    if (!sessionBefore && supabaseClient().auth().currentSession()) {
        self->dropAttempts({attempt->id});
        co_return;
    }
    if (!UrlOpener::open(attempt->url)) {
        self->setSignInError(browserFailedMessage);
        self->dropAttempts({attempt->id});
        co_return;
    }
    // Only an attempt whose browser tab opened is awaited, so cancelSignIn and expiry can forget
    // it later.
    self->m_signInWait.add(attempt->id);
}

void AppState::cancelSignIn() {
    dropAttempts(m_signInWait.clear());
}

// Each id leaves the waiting set synchronously and is forgotten by the client in a task of its
// own; a failure there is only logged. The id is passed as a coroutine parameter, not captured, so
// the frame holds its own copy after the loop moves on.
void AppState::dropAttempts(const QStringList &attemptIds) {
    for (const QString &id : attemptIds) {
        m_signInWait.remove(id);
        startTask(this, [](QString attemptId) -> QCoro::Task<void> {
            try {
                auto pending = supabaseClient().auth().dropOAuthAttempt(attemptId);
                co_await pending;
            } catch (const std::exception &error) {
                qCWarning(lcCore) << "could not forget a sign-in attempt:" << errorMessage(error);
            }
        }(id));
    }
}

QCoro::Task<void> AppState::handleAuthCallback(QUrl url) {
    QPointer<AppState> self(this);
    if (url.host() != QLatin1String("auth-callback"))
        co_return;
    // Any web page can open a plimzet:// address, so an address is only an answer to an attempt
    // this program began: its id, and a code (or an error) for it. Tokens in the address, an
    // unknown or finished attempt, and anything at all while signed in change nothing.
    const PlimzetAuth::SignInRedirect redirect = PlimzetAuth::SignInRedirect::fromUrl(url);
    if (redirect.attempt.isEmpty()) {
        qCInfo(lcCore) << "ignored a sign-in address that answers no sign-in of this app";
        co_return;
    }
    if (supabaseClient().auth().currentSession()) {
        qCInfo(lcCore) << "ignored a sign-in address while signed in";
        co_return;
    }
    bool underWay = false;
    try {
        auto pending = supabaseClient().auth().hasOAuthAttempt(redirect.attempt);
        underWay = co_await pending;
    } catch (const std::exception &error) {
        qCWarning(lcCore) << "could not read the sign-in attempts:" << errorMessage(error);
    }
    if (!self)
        co_return;
    if (!underWay) {
        qCInfo(lcCore) << "ignored a sign-in address for an attempt that is not under way";
        co_return;
    }
    // A refusal ends the attempt: the client forgets it, and the person sees the message derived
    // from the redirect's error fields.
    if (redirect.failed()) {
        qCInfo(lcCore).noquote() << "the sign-in was refused:" << redirect.error << redirect.errorCode
                                 << redirect.errorDescription.left(500);
        self->dropAttempts({redirect.attempt});
        self->setSignInError(PlimzetAuth::redirectErrorMessage(redirect));
        co_return;
    }
    if (redirect.code.isEmpty()) {
        qCInfo(lcCore) << "ignored a sign-in address without a code";
        co_return;
    }
    std::optional<QString> failure;
    try {
        auto pending = supabaseClient().auth().exchangeCodeForAttempt(redirect.attempt, redirect.code);
        co_await pending;
    } catch (const std::exception &error) {
        failure = errorMessage(error);
    }
    if (!self)
        co_return;
    // On a failed exchange the attempt only leaves the waiting set, and the error is shown.
    if (failure) {
        self->m_signInWait.remove(redirect.attempt);
        self->setSignInError(failure);
        co_return;
    }
    // Signed in: the other tabs' attempts are of no use any more.
    self->dropAttempts(self->m_signInWait.clear());
    // The new session is taken up through the same path as any other sign-in.
    co_await self->runLoadAuth();
}

QCoro::QmlTask AppState::refreshFriendsAndRequests() {
    return runRefreshFriendsAndRequests();
}

// The generation is captured before the reads start. The filter reload runs in parallel with the
// list reads and is awaited after them. On failure the lists already shown stay as they were; only
// the error and the loaded flag change, so the interface stops waiting.
QCoro::Task<void> AppState::runRefreshFriendsAndRequests() {
    QPointer<AppState> self(this);
    const quint64 generation = m_accountGeneration;
    // Both reads start at once; the requests read is awaited (and ignored) even when the friends
    // read failed, so nothing of this refresh is left running behind it.
    auto friendsRead = FriendsService::listFriends();
    auto requestsRead = FriendsService::listFriendRequests();
    auto filtersRead = reloadFilters();
    QList<Friend> friendsList;
    FriendsService::FriendRequests requests;
    std::optional<QString> failure;
    try {
        friendsList = co_await friendsRead;
    } catch (const std::exception &error) {
        failure = errorMessage(error);
    }
    try {
        requests = co_await requestsRead;
    } catch (const std::exception &error) {
        if (!failure)
            failure = errorMessage(error);
    }
    co_await filtersRead;
    // An answer that arrives after a sign-out or a change of account is not this account's.
    if (!self || self->m_accountGeneration != generation)
        co_return;
    if (failure) {
        // The first error message is kept, so a friends failure wins over a requests failure.
        const bool errorChanged = self->m_friendsError != failure;
        self->m_friendsError = failure;
        if (errorChanged)
            emit self->friendsErrorChanged();
        if (!self->m_friendsLoaded) {
            self->m_friendsLoaded = true;
            emit self->friendsLoadedChanged();
        }
        co_return;
    }
    // All fields first, then the signals: no observer sees friends without their requests.
    const bool friendsDiffer = self->m_friends != friendsList;
    const bool incomingDiffer = self->m_incoming != requests.incoming;
    const bool outgoingDiffer = self->m_outgoing != requests.outgoing;
    const bool errorCleared = self->m_friendsError.has_value();
    const bool loadedNow = !self->m_friendsLoaded;
    self->m_friends = std::move(friendsList);
    self->m_incoming = std::move(requests.incoming);
    self->m_outgoing = std::move(requests.outgoing);
    self->m_friendsError.reset();
    self->m_friendsLoaded = true;
    if (friendsDiffer)
        emit self->friendsChanged();
    if (incomingDiffer)
        emit self->incomingChanged();
    if (outgoingDiffer)
        emit self->outgoingChanged();
    if (errorCleared)
        emit self->friendsErrorChanged();
    if (loadedNow)
        emit self->friendsLoadedChanged();
}

// The history version rises before any filtering, so history views reload whatever the outcome.
// Checks run in order: blocked, then do-not-disturb, then muted, and only then is the plimzet
// presented.
QCoro::Task<void> AppState::handleIncomingPlimzet(Plimzet plimzet) {
    QPointer<AppState> self(this);
    ++m_historyVersion;
    emit historyVersionChanged();

    // Decided from the copies in memory, without a read for a sender neither blocked nor muted.
    const bool blocked = co_await filters(true, plimzet.from_user);
    if (!self)
        co_return;
    if (blocked) {
        emit self->incomingHandled(plimzet.id, QStringLiteral("blocked"), false);
        co_return;
    }
    // Looked at after the blocks: a switch flipped meanwhile counts.
    if (self->m_dnd) {
        emit self->incomingHandled(plimzet.id, QStringLiteral("dnd"), false);
        co_return;
    }
    const bool muted = co_await self->filters(false, plimzet.from_user);
    if (!self)
        co_return;
    co_await self->present(std::move(plimzet), muted, false);
}

// The sender's name is resolved first, since both notifications and bursts carry it. Muted
// plimzets become a notification only. While the burst gate is closed, a plimzet waits for at most
// its remaining live age: one created 30 s ago waits up to 90 000 ms, one older than 120 s waits 0
// ms, and an unparsable timestamp counts as age 0, giving 120 s.
QCoro::Task<void> AppState::present(Plimzet plimzet, bool muted, bool caughtUp) {
    QPointer<AppState> self(this);
    const QString name = co_await senderName(plimzet.from_user);
    if (!self)
        co_return;
    if (muted) {
        co_await self->postNotification(plimzet.emoji + QStringLiteral(" from ") + name, mutedBody,
                                        historyTopic);
        if (self)
            emit self->incomingHandled(plimzet.id, QStringLiteral("muted"), caughtUp);
        co_return;
    }
    if (self->burstGate().closed()) {
        // Held for as long as it would still count as live once caught up.
        const std::optional<QDateTime> at = Timestamp::parse(plimzet.created_at);
        const qint64 age = at ? at->msecsTo(QDateTime::currentDateTimeUtc()) : 0;
        const auto longest = std::chrono::milliseconds(std::max<qint64>(0, liveAgeSeconds * 1000 - age));
        qCInfo(lcCore) << "screen locked or full screen: holding a burst back";
        const bool open = co_await self->burstGate().waitOpen(longest);
        if (!self)
            co_return;
        if (!open) {
            co_await self->postNotification(awayTitle(1), plimzet.emoji, historyTopic);
            if (self)
                emit self->incomingHandled(plimzet.id, QStringLiteral("announced"), caughtUp);
            co_return;
        }
    }
    self->play({plimzet.emoji, plimzet.settings.intensity, plimzet.settings.duration,
                plimzet.settings.style.value_or(PlimzetStyle::rain), name});
    emit self->incomingHandled(plimzet.id, QStringLiteral("played"), caughtUp);
}

// On a resumed connection the requests are refreshed first, and new ones are announced only if a
// list had been loaded before, so the first load announces nothing. Filter copies dropped by a
// leave are read once here rather than once per sender. The plimzets are then classified as
// blocked, dnd, played, muted or announced.
QCoro::Task<void> AppState::handleCaughtUp(QList<Plimzet> plimzets, bool resumed) {
    QPointer<AppState> self(this);
    if (resumed) {
        // Friend requests sent while nothing listened raised no event: compare with the list
        // this app knew.
        QSet<QString> known;
        for (const FriendRequest &request : std::as_const(m_incoming))
            known.insert(request.id);
        const bool hadList = m_friendsLoaded;
        co_await runRefreshFriendsAndRequests();
        if (!self)
            co_return;
        const bool news =
            hadList && std::any_of(self->m_incoming.begin(), self->m_incoming.end(),
                                   [&](const FriendRequest &request) { return !known.contains(request.id); });
        if (news) {
            co_await self->postNotification(friendRequestTitle, friendRequestBody, friendsTopic);
            if (!self)
                co_return;
        }
    }
    if (!self->m_blocks || !self->m_mutes) {
        co_await self->reloadFilters();
        if (!self)
            co_return;
    }
    if (plimzets.isEmpty())
        co_return;
    // Reached only when something was caught up; an empty catch-up leaves the history version
    // alone.
    ++self->m_historyVersion;
    emit self->historyVersionChanged();

    QList<Plimzet> shown;
    for (const Plimzet &plimzet : std::as_const(plimzets)) {
        const bool blocked = co_await self->filters(true, plimzet.from_user);
        if (!self)
            co_return;
        if (blocked)
            emit self->incomingHandled(plimzet.id, QStringLiteral("blocked"), true);
        else
            shown.append(plimzet);
    }
    if (self->m_dnd) {
        for (const Plimzet &plimzet : std::as_const(shown))
            emit self->incomingHandled(plimzet.id, QStringLiteral("dnd"), true);
        co_return;
    }
    // Mute state is read once per distinct sender; only muted senders are recorded, so each
    // unmuted sender of a catch-up is checked once per plimzet.
    QSet<QString> mutes;
    for (const Plimzet &plimzet : std::as_const(shown)) {
        if (mutes.contains(plimzet.from_user))
            continue;
        const bool muted = co_await self->filters(false, plimzet.from_user);
        if (!self)
            co_return;
        if (muted)
            mutes.insert(plimzet.from_user);
    }

    // Old plimzets, or ones with an unparsable timestamp, always go into the summary. Young muted
    // ones are always presented as notifications and do not count toward the play limit.
    const QDateTime liveSince = QDateTime::currentDateTimeUtc().addSecs(-liveAgeSeconds);
    QList<Plimzet> away;
    int played = 0;
    std::optional<PlimzetDuration> previous;
    for (const Plimzet &plimzet : std::as_const(shown)) {
        const std::optional<QDateTime> at = Timestamp::parse(plimzet.created_at);
        const bool young = at && *at >= liveSince;
        if (!young || (!mutes.contains(plimzet.from_user) && played >= caughtUpPlaysAtMost)) {
            away.append(plimzet);
            continue;
        }
        if (previous) {
            // One after another: the next starts once the previous one has spawned its emoji.
            const auto spawn = std::chrono::milliseconds(qint64(Burst::spawnWindowFor(*previous) * 1000));
            previous.reset();
            co_await self->pause(spawn);
            if (!self)
                co_return;
        }
        const bool muted = mutes.contains(plimzet.from_user);
        co_await self->present(plimzet, muted, true);
        if (!self)
            co_return;
        if (!muted) {
            previous = plimzet.settings.duration;
            ++played;
        }
    }
    if (away.isEmpty())
        co_return;
    QStringList emoji;
    for (const Plimzet &plimzet : std::as_const(away))
        emoji.append(plimzet.emoji);
    // At most twelve emoji are listed: fifteen away plimzets show twelve followed by an ellipsis.
    QString body = emoji.mid(0, 12).join(QLatin1Char(' '));
    if (emoji.size() > 12)
        body += QStringLiteral(" …");
    co_await self->postNotification(awayTitle(away.size()), body, historyTopic);
    if (!self)
        co_return;
    for (const Plimzet &plimzet : std::as_const(away))
        emit self->incomingHandled(plimzet.id, QStringLiteral("announced"), true);
}

// The timer lives in the coroutine frame, so it stays alive for as long as the await lasts.
QCoro::Task<void> AppState::pause(std::chrono::milliseconds delay) {
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(delay);
    co_await timer;
}

// Both reads start before either is awaited. A read that yields nothing leaves that copy as it
// was. Counting the filter events at the start lets adoptFilterList merge ids announced during the
// reads.
QCoro::Task<void> AppState::reloadFilters() {
    QPointer<AppState> self(this);
    const quint64 generation = m_accountGeneration;
    const quint64 events = m_filterEvents;
    auto blocksRead = Preferences::readBlocks();
    auto mutesRead = Preferences::readMutes();
    std::optional<QSet<QString>> blocks = co_await blocksRead;
    std::optional<QSet<QString>> mutes = co_await mutesRead;
    if (!self || self->m_accountGeneration != generation)
        co_return;
    if (blocks)
        self->adoptFilterList(true, std::move(*blocks), events);
    if (mutes)
        self->adoptFilterList(false, std::move(*mutes), events);
}

// A known copy that lacks the id answers false without a read. A copy that contains it, or no copy
// at all, is checked against a fresh read, so a lifted block or mute stops counting. A failed read
// counts as not listed. The answer is returned even after an account change, but the copy is then
// not adopted.
QCoro::Task<bool> AppState::filters(bool blocks, QString userId) {
    QPointer<AppState> self(this);
    const std::optional<QSet<QString>> &known = blocks ? m_blocks : m_mutes;
    if (known && !known->contains(userId))
        co_return false;
    const quint64 generation = m_accountGeneration;
    const quint64 events = m_filterEvents;
    auto pending = blocks ? Preferences::readBlocks() : Preferences::readMutes();
    std::optional<QSet<QString>> read = co_await pending;
    if (!read)
        co_return false;
    const bool listed = read->contains(userId);
    if (self && self->m_accountGeneration == generation)
        self->adoptFilterList(blocks, std::move(*read), events);
    co_return listed;
}

// Replaces the whole copy with the read, plus any announced ids when events arrived during it.
void AppState::adoptFilterList(bool blocks, QSet<QString> read, quint64 eventsAtStart) {
    // An id announced while the read was under way may be missing from it. Keeping one that was
    // lifted meanwhile costs only a read when its sender's next plimzet comes.
    if (m_filterEvents != eventsAtStart)
        read.unite(blocks ? m_announcedBlocks : m_announcedMutes);
    (blocks ? m_blocks : m_mutes) = std::move(read);
}

// The counter bump makes reads already in flight merge the announced set. Announced ids stay until
// the account changes.
void AppState::blockAdded(const QString &userId) {
    ++m_filterEvents;
    m_announcedBlocks.insert(userId);
    if (m_blocks)
        m_blocks->insert(userId);
}

void AppState::muteAdded(const QString &userId) {
    ++m_filterEvents;
    m_announcedMutes.insert(userId);
    if (m_mutes)
        m_mutes->insert(userId);
}

// A friend whose name and handle are both empty falls through to the read. From a profile row, the
// display name wins over the handle. No row, null data or any failure gives "a friend".
QCoro::Task<QString> AppState::senderName(QString userId) {
    // A friend's name is known already; anyone else's is read.
    for (const Friend &known : std::as_const(m_friends)) {
        if (known.id != userId)
            continue;
        if (!known.display_name.isEmpty())
            co_return known.display_name;
        if (!known.handle.isEmpty())
            co_return known.handle;
        break;
    }
    QList<SenderNameRow> rows;
    try {
        auto query =
            supabaseClient().from(QStringLiteral("profiles")).select(QStringLiteral("display_name, handle"));
        query.eq(QStringLiteral("id"), userId);
        auto pending = query.execute();
        const supabase::PostgrestResponse response = co_await pending;
        if (!response.data.isNull() && !response.data.isUndefined())
            rows = JsonFields::decodeList<SenderNameRow>(response.data);
    } catch (const std::exception &) {
        // Any failure names the sender "a friend".
    }
    if (rows.isEmpty())
        co_return unknownSender;
    const SenderNameRow &row = rows.first();
    if (row.display_name)
        co_return *row.display_name;
    if (row.handle)
        co_return *row.handle;
    co_return unknownSender;
}

// Only topics for friend requests carry the Accept action.
QCoro::Task<void> AppState::postNotification(QString title, QString body, QString topic) {
    QList<NotificationManager::Action> actions;
    if (topic.startsWith(friendRequestTopic))
        actions.append({QStringLiteral("accept"), QStringLiteral("Accept")});
    auto pending =
        NotificationManager::shared().post(std::move(title), std::move(body), std::move(topic), actions);
    co_await pending;
}

// Accept on a friend-request notification accepts the request and then refreshes the lists, even
// when accepting failed. Every other activation opens a screen: the history topic opens history,
// and any other topic opens friends.
void AppState::notificationActivated(const QString &topic, const QString &action) {
    if (topic.startsWith(friendRequestTopic) && action == QLatin1String("accept")) {
        // The object is passed as a QPointer parameter, so the task notices if it is destroyed
        // before the refresh.
        startTask(this, [](QPointer<AppState> self, QString requestId) -> QCoro::Task<void> {
            try {
                auto pending = FriendsService::acceptFriendRequest(requestId);
                co_await pending;
            } catch (const std::exception &error) {
                qCInfo(lcCore) << "accepting from the notification failed:" << errorMessage(error);
            }
            if (self)
                co_await self->runRefreshFriendsAndRequests();
        }(this, topic.mid(friendRequestTopic.size())));
        return;
    }
    emit screenRequested(topic == historyTopic ? historyTopic : friendsTopic);
}

// Persisted on every toggle. A plimzet whose handling is under way sees the new value at its next
// check.
void AppState::toggleDnd() {
    m_dnd = !m_dnd;
    QSettings().setValue(dndKey, m_dnd);
    emit dndChanged();
}

void AppState::playWelcomeIfNeeded() {
    QSettings settings;
    if (settings.value(welcomedKey, false).toBool())
        return;
    // Stored before the burst: a launch that ends before it plays still counts as welcomed.
    settings.setValue(welcomedKey, true);
    settings.sync();
    // The delay comes from m_welcomeDelay, which is passed by value when the task starts.
    startTask(this, playWelcomeLater(m_welcomeDelay));
}

QCoro::Task<void> AppState::playWelcomeLater(std::chrono::milliseconds delay) {
    QPointer<AppState> self(this);
    co_await pause(delay);
    if (!self)
        co_return;
    // The welcome is a small, short rain of one waving-hand emoji with no sender name.
    self->play({QStringLiteral("\U0001F44B"), PlimzetIntensity::small, PlimzetDuration::short_,
                PlimzetStyle::rain, std::nullopt});
}

// Sets the ready phase from the given profile without reading it again; equal phases emit nothing.
void AppState::setReadyProfile(const Profile &profile) {
    setPhase(SessionPhase::ready(profile));
}

} // namespace plimzet
