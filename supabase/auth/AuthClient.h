#pragma once

#include "supabase/EventStream.h"
#include "supabase/auth/AuthEvent.h"
#include "supabase/auth/AuthOptions.h"
#include "supabase/auth/PkceAttempts.h"
#include "supabase/auth/Session.h"
#include "supabase/auth/SessionKeeper.h"
#include "supabase/auth/SignOutScope.h"
#include "supabase/auth/User.h"
#include "supabase/http/HttpClient.h"

#include <QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QUrl>
#include <memory>
#include <optional>
#include <utility>

namespace supabase {

// Client of the auth service (GoTrue) at <project>/auth/v1: its endpoints, over the session that
// a SessionKeeper keeps (state, storage, refresh, start-up, events). Lives on the thread that
// created it; currentSession()/currentUser() may be read from any thread.
//
// Start-up: initialize() (run once, by the first events(), session() or Client::auth(), and
// awaited by every method that reads or changes the session) loads the stored session; when it
// has less than 90 s left it is refreshed first (TOKEN_REFRESHED) or, if the server says its
// refresh token is dead, dropped (SIGNED_OUT). Every events() stream then receives
// INITIAL_SESSION with the resulting session (or none) as its first event of its own.
//
// While signed in, a timer refreshes the session 90 s before it expires (at most once per 30 s
// when the server's tokens live shorter than that). A refresh the server refuses because the
// refresh token or its session is gone signs the user out; any other failure (no connection,
// 429, 5xx) keeps the session and is retried with backoff.
class AuthClient : public QObject {
    Q_OBJECT
public:
    // authUrl is "<project>/auth/v1".
    AuthClient(QUrl authUrl, QString apiKey, AuthOptions options = {}, HttpOptions httpOptions = {},
               QObject *parent = nullptr);
    ~AuthClient() override;

    // Loads and, when needed, refreshes the stored session. Safe to call repeatedly.
    QCoro::Task<void> initialize();
    bool isInitialized() const;

    // In-memory state, answered at once without network.
    std::optional<Session> currentSession() const;
    std::optional<User> currentUser() const;

    // A session valid for at least the refresh margin: refreshes first when it is about to
    // expire. Returns nothing when signed out (also when the server refused the refresh token).
    // When the refresh fails otherwise, the current session is returned while its access token
    // has not expired; after that the refresh's AuthError/NetworkError is thrown.
    QCoro::Task<std::optional<Session>> session();
    // The access token for other services: the session's token, or nothing when signed out.
    QCoro::Task<std::optional<QString>> accessToken();

    // A new subscription to auth events. Its first own event is INITIAL_SESSION (after
    // initialisation); events happening later follow in order. Close it (or drop it) to unsubscribe.
    std::shared_ptr<EventStream<AuthEvent>> events();

    // POST /token?grant_type=id_token. `nonce` is the raw nonce whose SHA-256 hex is in the token.
    QCoro::Task<Session> signInWithIdToken(QString provider, QString idToken,
                                           std::optional<QString> nonce = std::nullopt,
                                           std::optional<QString> providerAccessToken = std::nullopt);
    // POST /token?grant_type=password.
    QCoro::Task<Session> signInWithPassword(QString email, QString password);

    // The browser sign-in address <auth>/authorize?provider=…&redirect_to=…&code_challenge=…
    // &code_challenge_method=s256, after storing a fresh PKCE verifier. redirectTo defaults to
    // AuthOptions::redirectTo (left out when empty).
    QCoro::Task<QUrl> getOAuthSignInUrl(QString provider, QUrl redirectTo = {}, QString scopes = {},
                                        QList<std::pair<QString, QString>> queryParams = {});
    // Completes a browser sign-in from the redirect address: error parameters (query or
    // fragment; the query wins) throw AuthError with the server's error_description and
    // error_code; "?code=" is exchanged with the stored verifier; a fragment with access_token
    // (implicit flow) is taken over after GET /user. Emits SIGNED_IN (PASSWORD_RECOVERY for a
    // recovery link).
    QCoro::Task<Session> sessionFromUrl(QUrl url);
    // POST /token?grant_type=pkce with the stored verifier (removed afterwards).
    QCoro::Task<Session> exchangeCodeForSession(QString authCode);

    // A browser sign-in with a verifier of its own, so that several can be under way at once (two
    // browser tabs) and each completes with its own. Its id comes back as the query parameter
    // "attempt" of the redirect address, which the server keeps when it adds the code.
    struct OAuthAttempt {
        QString id;
        QUrl url;
    };
    static QString attemptParameter() { return QStringLiteral("attempt"); }
    // As getOAuthSignInUrl(), with redirectTo (or the default) carrying "attempt=<id>". Attempts
    // older than AuthOptions::oauthAttemptLifetime are forgotten.
    QCoro::Task<OAuthAttempt> beginOAuthAttempt(QString provider, QUrl redirectTo = {}, QString scopes = {},
                                                QList<std::pair<QString, QString>> queryParams = {});
    // Whether the attempt was begun here and has neither completed, been dropped nor expired.
    QCoro::Task<bool> hasOAuthAttempt(QString attemptId);
    // POST /token?grant_type=pkce with the attempt's verifier; the attempt ends whatever the outcome.
    // An attempt not under way throws AuthError "pkce_code_verifier_not_found" without a request.
    // Emits SIGNED_IN.
    QCoro::Task<Session> exchangeCodeForAttempt(QString attemptId, QString authCode);
    // Ends an attempt without completing it: its code will be refused.
    QCoro::Task<void> dropOAuthAttempt(QString attemptId);

    // POST /token?grant_type=refresh_token with the current refresh token; TOKEN_REFRESHED.
    // Concurrent calls share one request. A refusal meaning the refresh token is dead signs out.
    QCoro::Task<Session> refreshSession();
    // Takes over a session given by tokens: GET /user with the access token (refreshing first
    // if it has expired); SIGNED_IN.
    QCoro::Task<Session> setSession(QString accessToken, QString refreshToken);
    // GET /user with the session's access token; updates the in-memory user.
    QCoro::Task<User> fetchUser();

    // POST /logout?scope=…, with an access token the server takes: one inside the refresh margin
    // is refreshed first, and one the server refuses (401/403) is refreshed once and sent again.
    // The server no longer having the session (404, session_not_found, user_not_found, or a dead
    // refresh token) counts as done. Except for Others, the local session (and every pending PKCE
    // verifier and attempt) is removed and SIGNED_OUT emitted first, whatever happens after; other failures
    // are rethrown after that. A refresh still on its way cannot bring the session back. For
    // Others the session stays, and a refresh it needed is kept (TOKEN_REFRESHED).
    QCoro::Task<void> signOut(SignOutScope scope = SignOutScope::Global);

    void startAutoRefresh();
    void stopAutoRefresh();
    // The machine woke or the network came back: the refresh timer is set again from the wall
    // clock (a timer does not count the time the machine slept, so one due during the sleep
    // fires now), and a refresh that failed meanwhile is tried again without its back-off.
    void recheckSession();

    const QString &storageKey() const { return m_storageKey; }
    const QUrl &authUrl() const { return m_authUrl; }

    // The refresh margin and the timer's tick, as SessionKeeper describes them.
    static constexpr qint64 kExpiryMarginSeconds = SessionKeeper::kExpiryMarginSeconds;
    static constexpr qint64 kRefreshTickSeconds = SessionKeeper::kRefreshTickSeconds;

signals:
    // The in-memory session changed (sign-in, refresh, sign-out); other modules pick up the token.
    void sessionChanged();

private:
    QCoro::Task<HttpResponse> request(QByteArray method, QString path,
                                      QList<std::pair<QString, QString>> query,
                                      std::optional<QJsonObject> body, std::optional<QString> jwt);
    QString verifierKey() const;
    QUrl authorizeUrl(const QString &provider, QUrl redirectTo, const QString &scopes,
                      const QList<std::pair<QString, QString>> &queryParams, const QString &verifier) const;
    // POST /token?grant_type=pkce; the session is not taken over.
    QCoro::Task<Session> requestCodeExchange(QString authCode, QString verifier);
    // Ends `session` (and others, by scope) on the server.
    QCoro::Task<void> revoke(Session session, SignOutScope scope);
    // A fresh token for the revocation; nothing when the refresh token is dead (the session has
    // ended on the server).
    QCoro::Task<std::optional<Session>> renewForSignOut(Session session, SignOutScope scope);

    QUrl m_authUrl;
    QString m_storageKey;
    QUrl m_redirectTo;
    // Shared with the keeper's refresher, which may run on after the client is gone.
    std::shared_ptr<HttpClient> m_http;
    std::shared_ptr<SessionStorage> m_storage;
    // Shared with the coroutines that run on their own (timer refresh, background start-up), so
    // that one resuming after the client is gone finds its state and stops.
    std::shared_ptr<SessionKeeper> m_keeper;
    std::unique_ptr<PkceAttempts> m_attempts;
};

} // namespace supabase
