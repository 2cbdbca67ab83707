/*
 * Runs the auth schema's reads and writes through the shared PgPool and turns result rows into
 * SessionRecord, FlowState, RefreshTokenState and user JSON values. SQL text is assembled from
 * helpers. One builds the user object from a users row aliased u. Another wraps any user-id source
 * in a session-and-first-token insert. A third yields the lock-then-upsert sequence for an
 * external identity. Multi-statement operations go through m_pool.transaction and read only the
 * last result; single statements use m_pool.exec. Every session-returning query selects session
 * id, user id, creation epoch and user JSON in that order, so one decoder serves them all.
 */
#include "AuthStore.h"

#include <QJsonDocument>

namespace plimzet::server {

using namespace Qt::Literals::StringLiterals;

namespace {

// RFC 3339 in UTC with microseconds, the form the clients parse.
QByteArray timestamp(const QByteArray &column) {
    // Returns SQL text rather than a value, and the column name is spliced in verbatim, so callers
    // pass only fixed column names. A NULL column makes to_char yield NULL, which
    // json_build_object emits as JSON null and parseUser later drops.
    return "to_char(" + column + " at time zone 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS.US\"Z\"')";
}

// The user object of users row `u` with its identities, as one JSON value.
QByteArray userJson() {
    // Expects the surrounding query to alias the users row as u. Text fields fall back to empty
    // strings while timestamps stay null when unset. Identities are aggregated oldest first, and
    // coalesce turns a user without identities into an empty array instead of null.
    return "json_build_object("
           "'id', u.id, 'aud', coalesce(u.aud, ''), 'role', coalesce(u.role, ''), 'email', coalesce(u.email, "
           "''), "
           "'email_confirmed_at', " +
           timestamp("u.email_confirmed_at") +
           ", "
           "'phone', coalesce(u.phone, ''), "
           "'confirmed_at', " +
           timestamp("u.confirmed_at") +
           ", "
           "'last_sign_in_at', " +
           timestamp("u.last_sign_in_at") +
           ", "
           "'app_metadata', u.raw_app_meta_data, 'user_metadata', u.raw_user_meta_data, "
           "'identities', coalesce((select json_agg(json_build_object("
           "'identity_id', i.id, 'id', i.provider_id, 'user_id', i.user_id, 'identity_data', "
           "i.identity_data, "
           "'provider', i.provider, 'last_sign_in_at', " +
           timestamp("i.last_sign_in_at") +
           ", "
           "'created_at', " +
           timestamp("i.created_at") + ", 'updated_at', " + timestamp("i.updated_at") +
           ", "
           "'email', i.email) order by i.created_at) from auth.identities i where i.user_id = u.id), "
           "'[]'::json), "
           "'created_at', " +
           timestamp("u.created_at") + ", 'updated_at', " + timestamp("u.updated_at") +
           ", "
           "'is_anonymous', u.is_anonymous)";
}

// Absent optional fields are left out rather than sent as null, as the clients expect.
QJsonObject parseUser(const QByteArray &json) {
    // An unparsable or non-object body yields an empty object here rather than an error.
    QJsonObject user = QJsonDocument::fromJson(json).object();
    // erase returns the iterator after the removed entry, so the loop advances only past kept
    // entries; incrementing after an erase would skip a neighbour. Only top-level keys are
    // filtered, so null timestamps inside identities stay.
    for (auto it = user.begin(); it != user.end();)
        it = it->isNull() ? user.erase(it) : it + 1;
    return user;
}

// The compact text is bound as a plain parameter and cast with ::jsonb inside the SQL.
QByteArray json(const QJsonObject &object) {
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// Inserts a session for the user ids that `source` (a CTE body selecting user_id) yields, and its
// first refresh token ($1); selects the session row with the user object.
QByteArray insertSession(const QByteArray &source) {
    // $1 is always the refresh token, so the source may only use $2 onward. When the source yields
    // no rows, nothing is inserted and the final select returns zero rows, which
    // sessionFromStatements turns into nullopt.
    return "with source as (" + source +
           "), "
           "s as (insert into auth.sessions (user_id, aal) select user_id, 'aal1' from source "
           "      returning id, user_id, created_at), "
           "t as (insert into auth.refresh_tokens (token, user_id, session_id) select $1, user_id, id from "
           "s), "
           "touched as (update auth.users set last_sign_in_at = now() where id in (select user_id from s)) "
           "select s.id, s.user_id, extract(epoch from s.created_at)::bigint, " +
           userJson() +
           " "
           "from s join auth.users u on u.id = s.user_id";
}

// Finds or creates the user of an identity and stores the identity; the last statement selects
// the user id.
QList<PgStatement> upsertStatements(const ExternalIdentity &identity) {
    // Serialise sign-ins of the same identity and of the same address, so that two first
    // sign-ins at once cannot create two users.
    PgStatement lockIdentity{"select pg_advisory_xact_lock(hashtextextended($1, 0))",
                             {(identity.provider + ':' + identity.subject).toUtf8()}};
    // Both locks are transaction-scoped and released at commit or rollback. Every sign-in takes
    // them in the same order, identity first, so two sign-ins cannot each hold one and wait for
    // the other. An empty address still locks the key made of the prefix alone, so all sign-ins
    // without an address serialise against each other.
    PgStatement lockEmail{"select pg_advisory_xact_lock(hashtextextended($1, 0))",
                          {("email:" + identity.email).toUtf8()}};
    // An identity joins the account of another by e-mail only when its provider vouches for the
    // address and that account holds an identity whose provider vouched for the same address,
    // both real providers or both the stand-in: typing someone's address on the stand-in page
    // must never open the account their real provider made, and an address nobody vouched for
    // neither joins nor is joined. An identity that may not join gets an account of its own,
    // which keeps the address only when it is vouched for and no other account has it.
    PgStatement upsert{
        "with existing_identity as ("
        "  select user_id from auth.identities where provider = $1 and provider_id = $2), "
        "found as ("
        "  select user_id from existing_identity "
        "  union all "
        "  select u.id from auth.users u where $5::boolean and u.email = $3 and u.is_sso_user = false "
        "    and not exists (select 1 from existing_identity) "
        "    and exists (select 1 from auth.identities i where i.user_id = u.id and i.email = $3 "
        "      and i.identity_data -> 'email_verified' = 'true'::jsonb "
        "      and coalesce(i.identity_data -> 'stand_in' = 'true'::jsonb, false) = $6::boolean) "
        "  limit 1), "
        "address as ("
        "  select $3 as email where $5::boolean and $3 <> '' "
        "    and not exists (select 1 from auth.users where email = $3 and is_sso_user = false)), "
        "created as ("
        "  insert into auth.users "
        "    (aud, role, email, email_confirmed_at, raw_app_meta_data, raw_user_meta_data, last_sign_in_at) "
        "  select 'authenticated', 'authenticated', (select email from address), "
        "    case when exists (select 1 from address) then now() end, "
        "    jsonb_build_object('provider', $1::text, 'providers', jsonb_build_array($1::text)), $4::jsonb, "
        "now() "
        "  where not exists (select 1 from found) "
        "  returning id), "
        "target as (select user_id from found union all select id from created), "
        "stored as ("
        "  insert into auth.identities (provider_id, user_id, identity_data, provider, last_sign_in_at) "
        "  select $2, user_id, $4::jsonb, $1, now() from target "
        "  on conflict (provider_id, provider) do update "
        "    set identity_data = excluded.identity_data, last_sign_in_at = now(), updated_at = now() "
        "  returning user_id), "
        "merged as ("
        "  update auth.users u set raw_user_meta_data = u.raw_user_meta_data || $4::jsonb, "
        "    raw_app_meta_data = u.raw_app_meta_data || jsonb_build_object('providers', "
        "      (select jsonb_agg(distinct p order by p) from "
        "        (select provider from auth.identities where user_id = u.id union select $1::text) x(p))), "
        "    updated_at = now() "
        "  where u.id in (select user_id from found)) "
        "select user_id from stored",
        {identity.provider.toUtf8(), identity.subject.toUtf8(), identity.email.toUtf8(),
         json(identity.identityData), identity.emailVouched ? "true" : "false",
         identity.standIn ? "true" : "false"}};
    // The parameters are $1 provider, $2 subject, $3 email, $4 identity data, $5 vouched and $6
    // standIn, with the booleans as text true or false. found prefers the existing identity;
    // created runs only when found is empty; stored upserts on provider and subject; merged
    // touches only found users. Example: a first vouched sign-in whose address belongs to an
    // account with a vouched real-provider identity joins that account, and merged adds the
    // provider to its list. With standIn true, the stand_in test fails and the address is taken,
    // so a new user without e-mail is created.
    return {lockIdentity, lockEmail, upsert};
}

} // namespace

// Only a reference is kept, so the pool must outlive the store.
AuthStore::AuthStore(PgPool &pool) : m_pool(pool) {}

// The lock statements run first in the same transaction; row 0, column 0 of the last result is the
// user id that stored returned.
QCoro::Task<QString> AuthStore::upsertExternalUser(ExternalIdentity identity) {
    const QList<PgResult> results = co_await m_pool.transaction(upsertStatements(identity));
    co_return QString::fromUtf8(results.last().value(0, 0));
}

// The columns are decoded as session id, user id, created_at in epoch seconds, and user JSON. Zero
// rows in the last result mean the source found no user and become nullopt. The refresh token is
// not read back; the caller's value is copied into the record.
QCoro::Task<std::optional<SessionRecord>> AuthStore::sessionFromStatements(QList<PgStatement> statements,
                                                                           QString refreshToken) {
    const QList<PgResult> results = co_await m_pool.transaction(statements);
    const PgResult &result = results.last();
    if (result.rowCount() == 0)
        co_return std::nullopt;
    co_return SessionRecord{QString::fromUtf8(result.value(0, 0)), QString::fromUtf8(result.value(0, 1)),
                            result.value(0, 2).toLongLong(), refreshToken, parseUser(result.value(0, 3))};
}

// The user id goes in $2 because insertSession reserves $1 for the refresh token. An empty result,
// which the join with users gives when no users row matches, is raised as an error instead of an
// empty optional.
QCoro::Task<SessionRecord> AuthStore::createSession(QString userId, QString refreshToken) {
    PgStatement statement{insertSession("select $2::uuid as user_id"),
                          {refreshToken.toUtf8(), userId.toUtf8()}};
    const std::optional<SessionRecord> session =
        co_await sessionFromStatements(QList<PgStatement>() << statement, refreshToken);
    if (!session)
        throw std::runtime_error("user vanished while signing in");
    co_return *session;
}

// Statements cannot hand values to one another, so the session source looks the user up again by
// provider and subject. Running inside the same transaction, it sees the identity row the upsert
// just stored. Its placeholders restart at $1 because each statement is bound on its own.
QCoro::Task<SessionRecord> AuthStore::signIn(ExternalIdentity identity, QString refreshToken) {
    // One transaction: the session statement finds the user through the identity just stored.
    QList<PgStatement> statements = upsertStatements(identity);
    statements.append(PgStatement{
        insertSession("select user_id from auth.identities where provider = $2 and provider_id = $3"),
        {refreshToken.toUtf8(), identity.provider.toUtf8(), identity.subject.toUtf8()}});
    // Zero rows here would mean the identity stored moments earlier was not found by the session
    // source.
    const std::optional<SessionRecord> session = co_await sessionFromStatements(statements, refreshToken);
    if (!session)
        throw std::runtime_error("the identity vanished while signing in");
    co_return *session;
}

QCoro::Task<std::optional<SessionRecord>> AuthStore::createSessionFromFlow(QString flowId,
                                                                           QString refreshToken) {
    // The delete is the session source. Only a state whose user_id completeFlowState has set
    // yields a row, and a second request with the same id finds it gone, so one flow yields at
    // most one session. A still-pending state with a null user_id stays in place and gives
    // nullopt.
    PgStatement statement{
        insertSession(
            "delete from auth.flow_state where id = $2::uuid and user_id is not null returning user_id"),
        {refreshToken.toUtf8(), flowId.toUtf8()}};
    co_return co_await sessionFromStatements(QList<PgStatement>() << statement, refreshToken);
}

// Only reads. No refresh token is checked or issued; the given one is placed into the record as
// is.
QCoro::Task<std::optional<SessionRecord>> AuthStore::session(QString sessionId, QString refreshToken) {
    PgStatement statement{
        "select s.id, s.user_id, extract(epoch from s.created_at)::bigint, " + userJson() +
            " from auth.sessions s join auth.users u on u.id = s.user_id where s.id = $1::uuid",
        {sessionId.toUtf8()}};
    const PgResult result = co_await m_pool.exec(statement);
    if (result.rowCount() == 0)
        co_return std::nullopt;
    co_return SessionRecord{QString::fromUtf8(result.value(0, 0)), QString::fromUtf8(result.value(0, 1)),
                            result.value(0, 2).toLongLong(), refreshToken, parseUser(result.value(0, 3))};
}

// old revokes the token only while its session still exists, through the join with sessions. fresh
// records the replacement for the same user and session, with the old token as parent. With no
// match, every CTE is empty and zero rows return, so the replacement is never stored. The record
// keeps the session's original created_at.
QCoro::Task<std::optional<SessionRecord>> AuthStore::rotateRefreshToken(QString token, QString replacement) {
    // The update only matches a token that is still current, so of two requests with the same
    // token exactly one rotates it.
    PgStatement statement{
        "with old as ("
        "  update auth.refresh_tokens rt set revoked = true, updated_at = now() from auth.sessions s "
        "  where rt.token = $1 and not rt.revoked and s.id = rt.session_id "
        "  returning rt.user_id, rt.session_id, rt.token, s.created_at), "
        "fresh as (insert into auth.refresh_tokens (token, user_id, session_id, parent) "
        "          select $2, user_id, session_id, token from old), "
        "touched as (update auth.sessions set refreshed_at = now() at time zone 'UTC', updated_at = now() "
        "            where id in (select session_id from old)) "
        "select old.session_id, old.user_id, extract(epoch from old.created_at)::bigint, " +
            userJson() + " from old join auth.users u on u.id = old.user_id",
        {token.toUtf8(), replacement.toUtf8()}};
    co_return co_await sessionFromStatements(QList<PgStatement>() << statement, replacement);
}

QCoro::Task<std::optional<RefreshTokenState>> AuthStore::refreshTokenState(QString token,
                                                                           int reuseIntervalSeconds) {
    // The left join keeps a row for a token whose session was deleted, with the second column
    // false. The third column compares the token's last update, which rotation sets when revoking,
    // to the reuse interval. Example: 10 seconds and a token revoked 4 s ago gives true; 12 s ago
    // gives false. The last column is the session's newest unrevoked token by id.
    PgStatement statement{
        "select rt.revoked, s.id is not null, rt.updated_at + make_interval(secs => $2::int) > now(), "
        "rt.session_id, "
        "  (select a.token from auth.refresh_tokens a where a.session_id = rt.session_id and not a.revoked "
        "   order by a.id desc limit 1) "
        "from auth.refresh_tokens rt left join auth.sessions s on s.id = rt.session_id where rt.token = $1",
        {token.toUtf8(), QByteArray::number(reuseIntervalSeconds)}};
    const PgResult result = co_await m_pool.exec(statement);
    if (result.rowCount() == 0)
        co_return std::nullopt;
    // Booleans arrive in PostgreSQL's text form, t or f, so each is compared with "t".
    co_return RefreshTokenState{result.value(0, 0) == "t", result.value(0, 1) == "t",
                                result.value(0, 2) == "t", QString::fromUtf8(result.value(0, 3)),
                                QString::fromUtf8(result.value(0, 4))};
}

QCoro::Task<void> AuthStore::deleteSession(QString sessionId) {
    PgStatement statement{"delete from auth.sessions where id = $1::uuid", {sessionId.toUtf8()}};
    co_await m_pool.exec(statement);
}

// The user_id condition stays in every case, so naming another user's session deletes nothing of
// theirs.
QCoro::Task<void> AuthStore::deleteSessions(QString userId, QString sessionId, QString scope) {
    PgStatement statement{"delete from auth.sessions where user_id = $1::uuid", {userId.toUtf8()}};
    if (scope != "global") {
        // Any scope other than global or local falls into the last branch. For example, "others"
        // with session S appends id <> $2 and deletes every session of the user except S.
        statement.sql += scope == "local" ? " and id = $2::uuid" : " and id <> $2::uuid";
        statement.params.append(sessionId.toUtf8());
    }
    co_await m_pool.exec(statement);
}

QCoro::Task<AuthStore::UserLookup> AuthStore::user(QString userId, QString sessionId) {
    // An empty session id is bound as SQL NULL. s.id = NULL is never true, so sessionExists comes
    // out false without a second query.
    PgStatement statement{
        "select " + userJson() +
            ", exists (select 1 from auth.sessions s where s.id = $2::uuid and s.user_id = u.id) "
            "from auth.users u where u.id = $1::uuid",
        {userId.toUtf8(), sessionId.isEmpty() ? std::nullopt : std::optional(sessionId.toUtf8())}};
    const PgResult result = co_await m_pool.exec(statement);
    // An unknown user gives a default lookup, with the user unset and sessionExists false.
    if (result.rowCount() == 0)
        co_return UserLookup{};
    co_return UserLookup{parseUser(result.value(0, 0)), result.value(0, 1) == "t"};
}

QCoro::Task<QString> AuthStore::createFlowState(QString provider, QString challenge, QString method) {
    // Sign-ins abandoned long ago are dropped on the way.
    PgStatement cleanup{"delete from auth.flow_state where created_at < now() - interval '1 day'"};
    // The database generates the authorization code as a random UUID in text form. The method text
    // is cast to the auth.code_challenge_method enum, so a value the enum lacks makes the
    // statement fail.
    PgStatement insert{"insert into auth.flow_state (auth_code, code_challenge_method, code_challenge, "
                       "provider_type, authentication_method) "
                       "values (gen_random_uuid()::text, $1::auth.code_challenge_method, $2, $3, 'oauth') "
                       "returning id",
                       {method.toUtf8(), challenge.toUtf8(), provider.toUtf8()}};
    QList<PgStatement> statements{cleanup, insert};
    const QList<PgResult> results = co_await m_pool.transaction(statements);
    // The last result is the insert's returned id; the cleanup's outcome is ignored.
    co_return QString::fromUtf8(results.last().value(0, 0));
}

QCoro::Task<std::optional<QString>> AuthStore::completeFlowState(QString flowId, QString userId) {
    // Setting auth_code_issued_at restarts the code's lifetime, which flowStateByCode measures
    // from that moment.
    PgStatement statement{"update auth.flow_state set user_id = $2::uuid, auth_code_issued_at = now(), "
                          "updated_at = now() where id = $1::uuid and user_id is null returning auth_code",
                          {flowId.toUtf8(), userId.toUtf8()}};
    const PgResult result = co_await m_pool.exec(statement);
    if (result.rowCount() == 0)
        co_return std::nullopt;
    co_return QString::fromUtf8(result.value(0, 0));
}

QCoro::Task<std::optional<FlowState>> AuthStore::flowStateByCode(QString authCode, int lifetimeSeconds) {
    // Expiry is computed in the database, counting from auth_code_issued_at, or from created_at
    // while no code has been issued. Example: lifetimeSeconds 300 and a code issued 301 s ago
    // gives t, so the last field is true; at 299 s it is false. Expired rows are still returned,
    // and the caller decides.
    PgStatement statement{
        "select id, user_id, code_challenge, code_challenge_method, "
        "  coalesce(auth_code_issued_at, created_at) + make_interval(secs => $2::int) <= now() "
        "from auth.flow_state where auth_code = $1",
        {authCode.toUtf8(), QByteArray::number(lifetimeSeconds)}};
    const PgResult result = co_await m_pool.exec(statement);
    if (result.rowCount() == 0)
        co_return std::nullopt;
    co_return FlowState{QString::fromUtf8(result.value(0, 0)), QString::fromUtf8(result.value(0, 1)),
                        QString::fromUtf8(result.value(0, 2)), QString::fromUtf8(result.value(0, 3)),
                        result.value(0, 4) == "t"};
}

QCoro::Task<AuthStore::ProviderSignIn> AuthStore::createProviderSignIn(QString provider, QString nonce,
                                                                       QString codeVerifier,
                                                                       QString challenge, QString method) {
    // Cleanup drops sign-ins older than the same 600-second lifetime that consumeProviderSignIn
    // accepts.
    PgStatement cleanup{
        "delete from auth.provider_sign_ins where created_at < now() - make_interval(secs => $1)",
        {QByteArray::number(ProviderSignIn::lifetimeSeconds)}};
    PgStatement insert{"insert into auth.provider_sign_ins (provider, nonce, code_verifier) "
                       "values ($1, $2, $3) returning id",
                       {provider.toUtf8(), nonce.toUtf8(), codeVerifier.toUtf8()}};
    QList<PgStatement> statements{cleanup, insert};
    if (!method.isEmpty())
        statements.append(PgStatement{
            "insert into auth.flow_state (auth_code, code_challenge_method, code_challenge, provider_type, "
            "authentication_method) "
            "values (gen_random_uuid()::text, $1::auth.code_challenge_method, $2, $3, 'oauth') returning id",
            {method.toUtf8(), challenge.toUtf8(), provider.toUtf8()}});
    const QList<PgResult> results = co_await m_pool.transaction(statements);
    // The indices follow the statement order built above: results[1] is the sign-in insert, and
    // results[2], present only when a method was given, is the flow state.
    ProviderSignIn signIn{QString::fromUtf8(results[1].value(0, 0)), provider, nonce, codeVerifier, {}};
    if (results.size() > 2)
        signIn.flowStateId = QString::fromUtf8(results[2].value(0, 0));
    co_return signIn;
}

QCoro::Task<std::optional<AuthStore::ProviderSignIn>> AuthStore::consumeProviderSignIn(QString id) {
    // The row is deleted before its age is judged, so an expired sign-in is removed as well and
    // cannot be tried again. The fourth column is t only when the row was created within the
    // lifetime.
    PgStatement statement{
        "delete from auth.provider_sign_ins where id = $1::uuid "
        "returning provider, nonce, code_verifier, created_at > now() - make_interval(secs => $2)",
        {id.toUtf8(), QByteArray::number(ProviderSignIn::lifetimeSeconds)}};
    const PgResult result = co_await m_pool.exec(statement);
    if (result.rowCount() == 0 || result.value(0, 3) != "t")
        co_return std::nullopt;
    co_return ProviderSignIn{id,
                             QString::fromUtf8(result.value(0, 0)),
                             QString::fromUtf8(result.value(0, 1)),
                             QString::fromUtf8(result.value(0, 2)),
                             {}};
}

QCoro::Task<std::optional<QByteArray>> AuthStore::idpSigningKey() {
    // Takes the first row returned, with no ordering.
    PgStatement statement{"select private_key_pem from auth.idp_signing_key"};
    const PgResult result = co_await m_pool.exec(statement);
    if (result.rowCount() == 0)
        co_return std::nullopt;
    co_return result.value(0, 0);
}

QCoro::Task<QByteArray> AuthStore::saveIdpSigningKey(QByteArray pem) {
    // When the conflict clause skips the insert, the select in the same transaction returns the
    // key already stored. The result can therefore differ from pem, and it is the value callers
    // must use.
    PgStatement insert{
        "insert into auth.idp_signing_key (private_key_pem) values ($1) on conflict (id) do nothing", {pem}};
    PgStatement select{"select private_key_pem from auth.idp_signing_key"};
    QList<PgStatement> statements{insert, select};
    const QList<PgResult> results = co_await m_pool.transaction(statements);
    co_return results.last().value(0, 0);
}

} // namespace plimzet::server
