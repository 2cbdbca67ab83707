/*
 * Runs the scripted friend as coroutines on one thread that share a few members. run() awaits
 * start(), which signs in, ensures the profile, subscribes to inserts addressed to this user and
 * launches the consumers. run() then sleeps on m_changed until a stop or a lost session.
 * shutDown() closes the streams so the consumers end, waits until m_running reaches zero, and
 * signs out. Every change to m_stopRequested, m_sessionLost or m_running is followed by notifyAll,
 * so each waiter re-checks its condition.
 */
#include "ScriptedFriend.h"

#include "ErrorText.h"
#include "EventLog.h"
#include "LocalIdentitySignIn.h"
#include "OwnProfile.h"
#include "Reply.h"
#include "supabase/auth/MemorySessionStorage.h"
#include "supabase/realtime/RealtimeChannel.h"

#include <QDeadlineTimer>
#include <QJsonArray>
#include <optional>

namespace {

const QString publicSchema = QStringLiteral("public");

supabase::ClientOptions clientOptions() {
    supabase::ClientOptions options;
    // The session lives as long as the process: never in the keychain, where it could replace
    // the session of the person's own app.
    options.auth.storage = std::make_shared<supabase::MemorySessionStorage>();
    // Bounds how long a stop can wait for a request in flight.
    options.timeout = std::chrono::seconds(15);
    return options;
}

} // namespace

// Members initialise in declaration order: m_options is filled first, so m_client reads the
// moved-in url and key, and m_handles then binds to the already constructed m_client.
ScriptedFriend::ScriptedFriend(FriendOptions options, QObject *parent)
    : QObject(parent), m_options(std::move(options)),
      m_client(m_options.url, m_options.anonKey, clientOptions()), m_handles(m_client) {}

ScriptedFriend::~ScriptedFriend() = default;

void ScriptedFriend::stop() {
    // This only sets the flag and wakes waiters; run() does the actual shutdown once its loop
    // notices.
    m_stopRequested = true;
    m_changed.notifyAll();
}

QCoro::Task<int> ScriptedFriend::run() {
    std::optional<QString> failure;
    try {
        co_await start();
    } catch (const std::exception &error) {
        failure = errorText(error);
    }
    // The failure text is captured in the catch block and acted on afterwards, because co_await is
    // not allowed inside a handler.
    if (failure) {
        EventLog::fatal(QStringLiteral("plimzet-friend: could not start: ") + *failure);
        // A failed start is still shut down, so tasks launched and a session made before the
        // failure are cleaned up.
        co_await shutDown();
        co_return 1;
    }
    // Both flags are re-checked because a wake-up may come from a task that ended rather than from
    // a stop.
    while (!m_stopRequested && !m_sessionLost) {
        co_await m_changed.wait();
    }
    // Read before shutDown(), which sets m_stopRequested but never m_sessionLost, so the status
    // says why the loop ended: 1 for a lost session, 0 for a stop.
    const bool lost = m_sessionLost;
    co_await shutDown();
    co_return lost ? 1 : 0;
}

QCoro::Task<void> ScriptedFriend::start() {
    co_await m_client.auth().initialize();
    const supabase::Session session =
        co_await signInWithLocalIdentity(m_client, m_options.email, m_options.name, m_options.redirectTo);
    // Rows carry ids in lowercase and filters compare them as text.
    m_userId = session.user.id.toLower();
    EventLog::event(QStringLiteral("signed in: %1 (%2)").arg(m_options.email, m_userId));

    const OwnProfile profile =
        co_await OwnProfile::ensure(m_client, m_userId, m_options.handle, m_options.name);
    // Three outcomes are logged: a created profile, an existing profile whose handle differs from
    // --handle (it is kept, not changed), or a match.
    if (profile.created)
        EventLog::event(QStringLiteral("profile: created @%1").arg(profile.handle));
    else if (profile.handle != m_options.handle)
        EventLog::event(
            QStringLiteral("profile: keeps its handle @%1 (not @%2)").arg(profile.handle, m_options.handle));
    else
        EventLog::event(QStringLiteral("profile: @%1").arg(profile.handle));

    // Kept as a member so that shutDown() can close it, which ends watchSession.
    m_authEvents = m_client.auth().events();
    launch(watchSession(m_authEvents));
    co_await listen();
    const QString replying =
        m_options.replyEmoji ? QStringLiteral("with ") + *m_options.replyEmoji : QStringLiteral("by echoing");
    EventLog::event(QStringLiteral("ready: @%1 accepts friend requests and answers plimzets %2")
                        .arg(profile.handle, replying));
    // Requests sent while the friend was not listening are waiting already.
    launch(acceptWaitingRequests());
}

QCoro::Task<void> ScriptedFriend::listen() {
    // One channel per user, "friend:<id>", with both inserts filtered on to_user; it relies on
    // m_userId already being set, lowercase, by start().
    m_channel = m_client.channel(QStringLiteral("friend:") + m_userId);
    const QString toMe = QStringLiteral("to_user=eq.") + m_userId;
    auto requests = m_channel->onInsert(publicSchema, QStringLiteral("friend_requests"), toMe);
    auto plimzets = m_channel->onInsert(publicSchema, QStringLiteral("plimzets"), toMe);
    co_await m_channel->subscribe();
    // Insertions made while the connection was down are never delivered: after each re-join,
    // requests are looked up again (plimzets missed meanwhile are old news and stay unanswered).
    connect(m_channel.get(), &supabase::RealtimeChannel::stateChanged, this,
            [this](supabase::ChannelState state) {
                // This is connected only after subscribe() has been awaited, and start() launches
                // the first scan itself; a request found by a scan and also delivered as an insert
                // is dropped by the m_acceptedRequests check in accept().
                if (state == supabase::ChannelState::Joined && !m_stopRequested)
                    launch(acceptWaitingRequests());
            });
    launch(consumeRequests(requests));
    launch(consumePlimzets(plimzets));
}

QCoro::Task<void> ScriptedFriend::shutDown() {
    // Set first, so that consumers, reply pauses and scans stop taking new work while the streams
    // are being closed.
    m_stopRequested = true;
    if (m_channel) {
        try {
            co_await m_client.removeChannel(m_channel);
        } catch (const std::exception &) {
            // A leave the server did not confirm changes nothing here.
        }
        // Closed streams end their consumers (closing twice is harmless).
        m_channel->closeStreams();
    }
    if (m_authEvents)
        m_authEvents->close();
    m_changed.notifyAll();
    // Waits for every launched task. For example, an answer waiting in its reply pause is woken by
    // the notifyAll above, sees the stop, returns, and lowers m_running.
    while (m_running > 0) {
        co_await m_changed.wait();
    }
    // The session is forgotten with the process; ending it on the server too leaves nothing
    // usable behind. The person's other sessions stay.
    if (m_client.auth().currentSession()) {
        try {
            co_await m_client.auth().signOut(supabase::SignOutScope::Local);
        } catch (const std::exception &) {
            // Signed out locally already; the server expires the session by itself.
        }
    }
    EventLog::event(QStringLiteral("stopped"));
}

void ScriptedFriend::launch(QCoro::Task<void> task) {
    // The tracking coroutine runs on its own once its Task is dropped.
    tracked(std::move(task));
}

QCoro::Task<void> ScriptedFriend::tracked(QCoro::Task<void> task) {
    // QCoro tasks start eagerly, so the count rises before launch() returns and a shutDown() that
    // follows cannot miss the task.
    ++m_running;
    std::optional<QString> failure;
    try {
        co_await std::move(task);
    } catch (const std::exception &error) {
        failure = errorText(error);
    }
    if (failure)
        EventLog::event(QStringLiteral("failed: ") + *failure);
    // The decrement and the notify come last, so shutDown()'s wait ends only after the task's
    // logging is done.
    --m_running;
    m_changed.notifyAll();
}

QCoro::Task<void> ScriptedFriend::acceptWaitingRequests() {
    auto query = m_client.from(QStringLiteral("friend_requests")).select(QStringLiteral("id,from_user"));
    // Only pending requests to this user, oldest first, so they are accepted in the order they
    // were made.
    query.eq(QStringLiteral("to_user"), m_userId).eq(QStringLiteral("status"), QStringLiteral("pending"));
    query.order(QStringLiteral("created_at"));
    std::optional<QString> failure;
    QJsonArray waiting;
    try {
        const supabase::PostgrestResponse response = co_await query.execute();
        waiting = response.rows();
    } catch (const std::exception &error) {
        failure = errorText(error);
    }
    if (failure) {
        // A failed scan is logged and dropped; the next re-join scans again.
        EventLog::event(QStringLiteral("failed: looking up waiting friend requests: ") + *failure);
        co_return;
    }
    for (const QJsonValue &value : waiting) {
        if (m_stopRequested)
            break;
        const QJsonObject request = value.toObject();
        // Requests are accepted one at a time; a stop between two requests ends the scan, but the
        // request in progress completes.
        co_await accept(request);
    }
}

QCoro::Task<void> ScriptedFriend::consumeRequests(std::shared_ptr<ChangeStream> requests) {
    for (;;) {
        std::optional<supabase::PostgresChangeEvent> change = co_await requests->next();
        // An empty optional means the stream was closed, which ends the consumer.
        if (!change || m_stopRequested)
            break;
        const QJsonObject &row = change->record;
        if (row.value(QStringLiteral("status")).toString() != QLatin1String("pending"))
            continue;
        co_await accept(row);
    }
}

QCoro::Task<void> ScriptedFriend::consumePlimzets(std::shared_ptr<ChangeStream> plimzets) {
    for (;;) {
        std::optional<supabase::PostgresChangeEvent> change = co_await plimzets->next();
        if (!change || m_stopRequested)
            break;
        co_await answer(change->record);
    }
}

QCoro::Task<void>
ScriptedFriend::watchSession(std::shared_ptr<supabase::EventStream<supabase::AuthEvent>> events) {
    for (;;) {
        std::optional<supabase::AuthEvent> event = co_await events->next();
        if (!event)
            break;
        // A refresh the server refused ends the session; without one nothing works any more.
        if (event->event == supabase::AuthChangeEvent::SignedOut && !m_stopRequested) {
            // The m_stopRequested check keeps a sign-out during shutdown from being reported as a
            // lost session.
            EventLog::fatal(QStringLiteral("plimzet-friend: the server ended the session; stopping"));
            m_sessionLost = true;
            m_changed.notifyAll();
            break;
        }
    }
}

QCoro::Task<void> ScriptedFriend::accept(QJsonObject request) {
    const QString requestId = request.value(QStringLiteral("id")).toString();
    const QString fromUser = request.value(QStringLiteral("from_user")).toString();
    // An empty id cannot be sent, and an id already in the set is being accepted, or has been,
    // through the other path (scan or realtime).
    if (requestId.isEmpty() || m_acceptedRequests.contains(requestId))
        co_return;
    // Inserted before the first co_await, so a second copy of the same request that arrives while
    // this one waits returns at the check above.
    m_acceptedRequests.insert(requestId);
    const QString sender = co_await m_handles.label(fromUser);
    QJsonObject body;
    body.insert(QStringLiteral("request_id"), requestId);
    body.insert(QStringLiteral("action"), QStringLiteral("accept"));
    const QString function = QStringLiteral("respond-friend-request");
    const std::optional<QString> failure = co_await invoke(function, body);
    if (failure) {
        // A later scan may try again (after a network failure, say).
        m_acceptedRequests.remove(requestId);
        EventLog::event(
            QStringLiteral("failed: accepting the friend request from %1: %2").arg(sender, *failure));
        co_return;
    }
    EventLog::event(QStringLiteral("accepted: friend request from ") + sender);
}

QCoro::Task<void> ScriptedFriend::answer(QJsonObject plimzet) {
    const QString from = plimzet.value(QStringLiteral("from_user")).toString();
    // Skips rows without a sender and any plimzet the friend sent to itself, so it never answers
    // its own.
    if (from.isEmpty() || from == m_userId)
        co_return;
    const QString sender = co_await m_handles.label(from);
    EventLog::event(QStringLiteral("received: %1 from %2 (%3)")
                        .arg(plimzet.value(QStringLiteral("emoji")).toString(), sender,
                             describeSettings(plimzet.value(QStringLiteral("settings")).toObject())));
    // A stop during the pause drops the answer, although the received line has already been
    // logged.
    const bool stillRunning = co_await pauseBeforeAnswering();
    if (!stillRunning)
        co_return;

    const QJsonObject body = replyBody(plimzet, m_options.replyEmoji);
    const QString function = QStringLiteral("send-plimzet");
    const std::optional<QString> failure = co_await invoke(function, body);
    if (failure) {
        EventLog::event(QStringLiteral("failed: answering %1: %2").arg(sender, *failure));
        co_return;
    }
    EventLog::event(
        QStringLiteral("answered: %1 to %2").arg(body.value(QStringLiteral("emoji")).toString(), sender));
}

QCoro::Task<std::optional<QString>> ScriptedFriend::invoke(QString function, QJsonObject body) {
    // Passed explicitly: g++ 12 destroys a defaulted argument of a co_awaited call twice.
    const supabase::FunctionInvokeOptions invokeOptions;
    // Every exception becomes its text, so callers only decide how to log it and need no try
    // block.
    std::optional<QString> failure;
    try {
        auto pending = m_client.functions().invoke(function, body, invokeOptions);
        co_await pending;
    } catch (const std::exception &error) {
        failure = errorText(error);
    }
    co_return failure;
}

QCoro::Task<bool> ScriptedFriend::pauseBeforeAnswering() {
    const QDeadlineTimer deadline(m_options.replyDelay);
    // Each wait is bounded by the time left, and a stop's notifyAll ends it early; with a 1000 ms
    // delay and a stop at 300 ms, the loop exits after about 300 ms and returns false.
    while (!m_stopRequested && !deadline.hasExpired()) {
        const auto remaining =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline.remainingTimeAsDuration());
        co_await m_changed.wait(remaining);
    }
    co_return !m_stopRequested;
}
