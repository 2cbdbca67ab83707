/*
 * Drives one libpq connection asynchronously in pipeline mode. open() walks the non-blocking
 * connect handshake and then installs two notifiers: a read notifier that stays on, and a write
 * notifier switched on only while output is pending. Operations take a first-come turn, so only
 * one is in flight. Within its turn, a coroutine parks in m_ioWaiter until the notifiers resume it
 * through wake(). Results are copied into PgResult, and server errors become PgError. A broken
 * socket marks the connection lost, wakes the waiter so it throws, and emits lost().
 */
#include "PgConnection.h"

#include "PgError.h"
#include "PgSql.h"

#include <QPointer>
#include <QSocketNotifier>
#include <libpq-fe.h>

namespace plimzet::server {

using namespace Qt::Literals::StringLiterals;

namespace {

QString connectionMessage(PGconn *conn) {
    // libpq's message ends with a newline, which is trimmed here.
    return QString::fromUtf8(PQerrorMessage(conn)).trimmed();
}

PgError errorOf(const PGresult *result) {
    auto field = [result](int code) { return QString::fromUtf8(PQresultErrorField(result, code)); };
    QString message = field(PG_DIAG_MESSAGE_PRIMARY);
    // Falls back to the full error text when the result carries no primary message field.
    if (message.isEmpty())
        message = QString::fromUtf8(PQresultErrorMessage(result)).trimmed();
    // A missing SQLSTATE field gives an empty sqlState.
    return PgError(QByteArray(PQresultErrorField(result, PG_DIAG_SQLSTATE)), message,
                   field(PG_DIAG_MESSAGE_DETAIL), field(PG_DIAG_MESSAGE_HINT));
}

PgResult convert(const PGresult *result) {
    PgResult out;
    const int columns = PQnfields(result);
    const int rows = PQntuples(result);
    out.names.reserve(columns);
    out.types.reserve(columns);
    for (int c = 0; c < columns; ++c) {
        out.names.append(QString::fromUtf8(PQfname(result, c)));
        out.types.append(PQftype(result, c));
    }
    out.rows.reserve(rows);
    // Values are copied as text, using the length libpq reports. A SQL NULL becomes nullopt, so it
    // stays distinct from an empty string.
    for (int r = 0; r < rows; ++r) {
        QList<std::optional<QByteArray>> row;
        row.reserve(columns);
        for (int c = 0; c < columns; ++c) {
            if (PQgetisnull(result, r, c))
                row.append(std::nullopt);
            else
                row.append(QByteArray(PQgetvalue(result, r, c), PQgetlength(result, r, c)));
        }
        out.rows.append(std::move(row));
    }
    // Commands without a row count give an empty string, which converts to 0.
    out.affected = QByteArray(PQcmdTuples(const_cast<PGresult *>(result))).toLongLong();
    return out;
}

// Resumes once when the notifier fires. (A queued signal await would be resumed twice by a
// level-triggered notifier that fires again before the queued call runs.)
struct SocketReady {
    QSocketNotifier *notifier;
    QMetaObject::Connection connection = {};

    bool await_ready() const noexcept { return false; }
    // The lambda disconnects itself and disables the notifier before resuming, so a
    // level-triggered re-fire cannot resume the handle again. The awaiter lives in the suspended
    // frame, so `this` is valid until then.
    void await_suspend(std::coroutine_handle<> handle) {
        connection = QObject::connect(notifier, &QSocketNotifier::activated, notifier, [this, handle] {
            QObject::disconnect(connection);
            notifier->setEnabled(false);
            handle.resume();
        });
    }
    void await_resume() const noexcept {}
};

// Frees the libpq result on every exit from its scope, including a throw from a later co_await.
struct ResultHolder {
    PGresult *result;
    ~ResultHolder() { PQclear(result); }
};

} // namespace

struct PgConnection::Wait {
    PgConnection *connection;
    bool await_ready() const noexcept { return false; }
    // Holds a single handle; the turn keeps a second operation from waiting at the same time.
    void await_suspend(std::coroutine_handle<> handle) noexcept { connection->m_ioWaiter = handle; }
    void await_resume() const noexcept {}
};

struct PgConnection::Turn {
    PgConnection *connection;
    // If the connection is free, the turn is taken without suspending; otherwise the caller is
    // queued in m_turns.
    bool await_ready() const noexcept {
        if (connection->m_busy)
            return false;
        connection->m_busy = true;
        return true;
    }
    void await_suspend(std::coroutine_handle<> handle) { connection->m_turns.push_back(handle); }
    void await_resume() const noexcept {}
};

namespace {

// Ends the operation's turn however the coroutine leaves.
struct TurnGuard {
    std::function<void()> end;
    ~TurnGuard() { end(); }
};

} // namespace

PgConnection::PgConnection(QByteArray conninfo, QObject *parent)
    : QObject(parent), m_conninfo(std::move(conninfo)) {}

PgConnection::~PgConnection() {
    // The notifiers are deleted before PQfinish closes the socket they watch.
    delete m_readNotifier;
    delete m_writeNotifier;
    if (m_conn)
        PQfinish(m_conn);
}

bool PgConnection::isOpen() const {
    // m_readNotifier is set only at the end of open(), so a connection still connecting, or one
    // whose setup threw, is not open.
    return m_conn && !m_lost && m_readNotifier && PQstatus(m_conn) == CONNECTION_OK;
}

bool PgConnection::inTransaction() const {
    // Active, in-transaction, failed and unknown states all count as inside a transaction.
    return m_conn && PQtransactionStatus(m_conn) != PQTRANS_IDLE;
}

QCoro::Task<void> PgConnection::open() {
    m_conn = PQconnectStart(m_conninfo.constData());
    if (!m_conn)
        throw PgError("08006", u"out of memory opening a database connection"_s);
    if (PQstatus(m_conn) == CONNECTION_BAD)
        throw PgError("08006", connectionMessage(m_conn));
    // Notices ("relation already exists, skipping") are not errors and not for the terminal.
    PQsetNoticeReceiver(
        m_conn, [](void *, const PGresult *) {}, nullptr);
    // Starts as writing because the first poll waits for the socket to become writable. Each round
    // builds a one-shot notifier for the direction libpq asks for.
    PostgresPollingStatusType status = PGRES_POLLING_WRITING;
    while (status != PGRES_POLLING_OK) {
        if (status == PGRES_POLLING_FAILED)
            throw PgError("08006", connectionMessage(m_conn));
        auto *notifier =
            new QSocketNotifier(PQsocket(m_conn), status == PGRES_POLLING_READING ? QSocketNotifier::Read
                                                                                  : QSocketNotifier::Write);
        co_await SocketReady{notifier};
        // deleteLater rather than delete, because the coroutine resumes from inside this
        // notifier's own activated signal.
        notifier->deleteLater();
        status = PQconnectPoll(m_conn);
    }
    // Non-blocking and pipeline mode are set only once connected; every later operation relies on
    // pipeline mode.
    if (PQsetnonblocking(m_conn, 1) != 0 || PQenterPipelineMode(m_conn) != 1)
        throw PgError("08006", connectionMessage(m_conn));
    m_readNotifier = new QSocketNotifier(PQsocket(m_conn), QSocketNotifier::Read);
    m_writeNotifier = new QSocketNotifier(PQsocket(m_conn), QSocketNotifier::Write);
    // Stays off until flush finds output libpq could not send yet, so it does not keep firing on
    // an always-writable socket.
    m_writeNotifier->setEnabled(false);
    connect(m_readNotifier, &QSocketNotifier::activated, this, &PgConnection::onReadable);
    connect(m_writeNotifier, &QSocketNotifier::activated, this, &PgConnection::onWritable);
}

PgConnection::Wait PgConnection::ioReady() {
    return Wait{this};
}

PgConnection::Turn PgConnection::turn() {
    return Turn{this};
}

void PgConnection::endTurn() {
    // With nobody queued, the connection becomes free. Otherwise the turn passes straight to the
    // oldest queued coroutine and m_busy stays true.
    if (m_turns.empty()) {
        m_busy = false;
        return;
    }
    const std::coroutine_handle<> next = m_turns.front();
    m_turns.pop_front();
    next.resume();
}

void PgConnection::onReadable() {
    if (m_lost)
        return;
    if (!PQconsumeInput(m_conn)) {
        markLost(connectionMessage(m_conn));
        return;
    }
    // With no operation waiting, LISTEN notifications are emitted at once. During an operation
    // they are drained when it finishes.
    if (!m_ioWaiter)
        drainNotifications();
    wake();
}

void PgConnection::onWritable() {
    // Switched off again right away; flush enables it only for the one wait it needs.
    m_writeNotifier->setEnabled(false);
    wake();
}

void PgConnection::wake() {
    // exchange clears the slot before resuming, so the resumed coroutine can park again.
    if (const std::coroutine_handle<> waiter = std::exchange(m_ioWaiter, {}))
        waiter.resume();
}

void PgConnection::markLost(const QString &why) {
    if (m_lost)
        return;
    m_lost = true;
    // Only the first reason is kept, since later calls return early.
    m_lostReason = why.isEmpty() ? u"the database connection was lost"_s : why;
    if (m_readNotifier)
        m_readNotifier->setEnabled(false);
    if (m_writeNotifier)
        m_writeNotifier->setEnabled(false);
    // Resuming the waiter can lead to this object being deleted; the guard then keeps lost() from
    // being emitted on it.
    const QPointer<PgConnection> self(this);
    wake();
    if (self)
        Q_EMIT lost();
}

void PgConnection::throwIfLost() const {
    if (m_lost)
        throw PgError("08006", m_lostReason);
    // 08003 covers an operation started before open() finished.
    if (!m_readNotifier)
        throw PgError("08003", u"the database connection is not open"_s);
}

void PgConnection::drainNotifications() {
    while (PGnotify *notification = PQnotifies(m_conn)) {
        const QByteArray channel(notification->relname);
        const QByteArray payload(notification->extra);
        PQfreemem(notification);
        Q_EMIT notified(channel, payload);
    }
}

QCoro::Task<void> PgConnection::flush() {
    while (true) {
        // PQflush gives 0 when all output is sent, 1 while output is still queued, and -1 on
        // failure. Failure marks the connection lost, so throwIfLost throws.
        const int pending = PQflush(m_conn);
        if (pending == 0)
            co_return;
        if (pending < 0)
            markLost(connectionMessage(m_conn));
        throwIfLost();
        m_writeNotifier->setEnabled(true);
        // Readable input also wakes this wait, so a reply arriving mid-send is consumed as well.
        co_await ioReady();
        throwIfLost();
    }
}

QCoro::Task<PGresult *> PgConnection::nextResult() {
    // PQisBusy stays true until a whole result has been read; each wake-up follows onReadable
    // consuming input.
    while (PQisBusy(m_conn)) {
        co_await ioReady();
        throwIfLost();
    }
    // In pipeline mode, a null result ends one statement's results.
    co_return PQgetResult(m_conn);
}

QCoro::Task<PgResult> PgConnection::exec(PgStatement statement) {
    QList<PgStatement> statements{std::move(statement)};
    QList<PgResult> results = co_await pipeline(std::move(statements));
    co_return std::move(results.first());
}

QCoro::Task<QList<PgResult>> PgConnection::pipeline(QList<PgStatement> statements) {
    // Text parameters travel as C strings: a NUL would silently cut the value short, so such a
    // value is refused as the server refuses a NUL in text.
    for (const PgStatement &statement : statements) {
        for (const std::optional<QByteArray> &param : statement.params) {
            if (param && param->contains('\0'))
                throw PgError("22021", u"invalid byte sequence for encoding \"UTF8\": 0x00"_s);
        }
    }
    // The NUL check runs before the turn is taken, so a refused call never queues.
    co_await turn();
    // The guard hands the turn on whether the pipeline returns or throws.
    TurnGuard guard{[this] { endTurn(); }};
    throwIfLost();

    for (const PgStatement &statement : statements) {
        QVarLengthArray<const char *, 8> values;
        QVarLengthArray<int, 8> lengths;
        for (const std::optional<QByteArray> &param : statement.params) {
            // A null parameter goes as a null pointer, which is SQL NULL. The null format and type
            // arrays send every parameter as text and let the server infer types.
            values.append(param ? param->constData() : nullptr);
            lengths.append(param ? static_cast<int>(param->size()) : 0);
        }
        if (!PQsendQueryParams(m_conn, statement.sql.constData(), static_cast<int>(values.size()), nullptr,
                               values.data(), lengths.data(), nullptr, 0)) {
            markLost(connectionMessage(m_conn));
            throwIfLost();
        }
    }
    // The sync point closes this batch; after an error, the server skips later statements up to
    // here.
    if (!PQpipelineSync(m_conn)) {
        markLost(connectionMessage(m_conn));
        throwIfLost();
    }
    co_await flush();

    QList<PgResult> results;
    results.reserve(statements.size());
    std::optional<PgError> failure;
    for (qsizetype i = 0; i < statements.size(); ++i) {
        // Every statement's results are read up to their null separator, even after a failure, so
        // the next turn starts at a clean sync point. Statements after the failing one come back
        // PIPELINE_ABORTED and are skipped, and once failure is set, later successes are not kept.
        while (PGresult *raw = co_await nextResult()) {
            ResultHolder result{raw};
            switch (PQresultStatus(raw)) {
            case PGRES_TUPLES_OK:
            case PGRES_COMMAND_OK:
                if (!failure)
                    results.append(convert(raw));
                break;
            case PGRES_PIPELINE_ABORTED:
                break;
            default:
                if (!failure)
                    failure = errorOf(raw);
                break;
            }
        }
    }
    // The pipeline's sync point closes the round trip.
    while (PGresult *raw = co_await nextResult()) {
        ResultHolder result{raw};
        if (PQresultStatus(raw) == PGRES_PIPELINE_SYNC)
            break;
    }
    // Notifications that arrived alongside the replies are emitted before returning.
    drainNotifications();
    if (failure)
        throw *failure;
    co_return results;
}

QCoro::Task<void> PgConnection::execScript(QByteArray sql) {
    co_await turn();
    TurnGuard guard{[this] { endTurn(); }};
    throwIfLost();
    // A script of several statements needs the simple query protocol, which pipeline mode does not
    // accept. Pipeline mode is therefore left for the script and entered again after it; holding
    // the turn means no pipelined results are pending.
    if (PQexitPipelineMode(m_conn) != 1 || !PQsendQuery(m_conn, sql.constData())) {
        markLost(connectionMessage(m_conn));
        throwIfLost();
    }
    co_await flush();
    std::optional<PgError> failure;
    while (PGresult *raw = co_await nextResult()) {
        ResultHolder result{raw};
        const ExecStatusType status = PQresultStatus(raw);
        // Only the first error is kept, but the loop still reads results until libpq returns null.
        if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK && !failure)
            failure = errorOf(raw);
    }
    if (PQenterPipelineMode(m_conn) != 1) {
        markLost(connectionMessage(m_conn));
        throwIfLost();
    }
    drainNotifications();
    if (failure)
        throw *failure;
}

QCoro::Task<void> PgConnection::listen(const QByteArray &channel) {
    // The channel is quoted as an identifier, so any name forms a single LISTEN statement.
    PgStatement statement{"LISTEN " + quoteIdentifier(QString::fromUtf8(channel))};
    co_await exec(std::move(statement));
}

} // namespace plimzet::server
