#pragma once

#include "ExternalIdentity.h"
#include "FlowState.h"
#include "RefreshTokenState.h"
#include "SessionRecord.h"
#include "pg/PgPool.h"

#include <QCoroTask>
#include <optional>

namespace plimzet::server {

// The auth tables: users and identities, sessions with their rotating refresh tokens, and the
// flow state of browser sign-ins. Every value travels as a statement parameter; each operation
// that must not interleave with another is one statement or one transaction.
class AuthStore {
public:
    explicit AuthStore(PgPool &pool);

    // Finds the user by the identity, else by the e-mail address, else creates one; stores the
    // identity and merges its data into the user's metadata. Returns the user's id.
    QCoro::Task<QString> upsertExternalUser(ExternalIdentity identity);

    QCoro::Task<SessionRecord> createSession(QString userId, QString refreshToken);
    // upsertExternalUser and a new session for that user, in one transaction.
    QCoro::Task<SessionRecord> signIn(ExternalIdentity identity, QString refreshToken);
    // Consumes the flow state (deletes it) and starts a session for its user; nullopt when
    // another request consumed it first.
    QCoro::Task<std::optional<SessionRecord>> createSessionFromFlow(QString flowId, QString refreshToken);
    // The session with the given refresh token as current one; nullopt when the session is gone.
    QCoro::Task<std::optional<SessionRecord>> session(QString sessionId, QString refreshToken);

    // Revokes `token` and makes `replacement` the session's current token, atomically; nullopt
    // when `token` is unknown, already revoked, or its session is gone.
    QCoro::Task<std::optional<SessionRecord>> rotateRefreshToken(QString token, QString replacement);
    QCoro::Task<std::optional<RefreshTokenState>> refreshTokenState(QString token, int reuseIntervalSeconds);

    QCoro::Task<void> deleteSession(QString sessionId);
    // scope "global": every session of the user; "local": this one; "others": all but this one.
    QCoro::Task<void> deleteSessions(QString userId, QString sessionId, QString scope);

    // The user object, and whether the session (when given) exists for that user.
    struct UserLookup {
        std::optional<QJsonObject> user;
        bool sessionExists = false;
    };
    QCoro::Task<UserLookup> user(QString userId, QString sessionId);

    // Creates a flow state for a PKCE sign-in; returns its id.
    QCoro::Task<QString> createFlowState(QString provider, QString challenge, QString method);
    // Attaches the signed-in user to a pending flow state and returns its authorization code;
    // nullopt when the state is unknown or was already used.
    QCoro::Task<std::optional<QString>> completeFlowState(QString flowId, QString userId);
    QCoro::Task<std::optional<FlowState>> flowStateByCode(QString authCode, int lifetimeSeconds);

    // A browser sign-in sent to a real provider: what the server told the provider, and the
    // flow state of the app's PKCE sign-in (empty for the implicit flow).
    struct ProviderSignIn {
        static constexpr int lifetimeSeconds = 600;
        QString id;
        QString provider;
        QString nonce;
        QString codeVerifier;
        QString flowStateId;
    };
    // Stores the sign-in and, when the app sent a challenge (`method` not empty), its flow state,
    // in one transaction.
    QCoro::Task<ProviderSignIn> createProviderSignIn(QString provider, QString nonce, QString codeVerifier,
                                                     QString challenge, QString method);
    // Deletes the sign-in and returns it; nullopt when it is unknown, was consumed already or is
    // older than its lifetime. (flowStateId is not filled in: the signed state carries it.)
    QCoro::Task<std::optional<ProviderSignIn>> consumeProviderSignIn(QString id);

    // The PEM of the local identity provider's signing key, nullopt before one was saved.
    QCoro::Task<std::optional<QByteArray>> idpSigningKey();
    // Saves the key unless another server saved one first; returns the key that is now in use.
    QCoro::Task<QByteArray> saveIdpSigningKey(QByteArray pem);

private:
    // Runs the statements in one transaction; the last one selects a session row and its user.
    QCoro::Task<std::optional<SessionRecord>> sessionFromStatements(QList<PgStatement> statements,
                                                                    QString refreshToken);

    PgPool &m_pool;
};

} // namespace plimzet::server
