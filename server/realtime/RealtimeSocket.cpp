/*
 * One WebSocket client speaking Phoenix channels. The constructor settles the wire format from
 * vsn, finds and verifies the API key, and only then starts reading text frames; a failure closes
 * the connection before any frame is handled. Frames queue in m_incoming and drain handles them
 * one at a time, awaiting each, so joins that query the database never interleave. join checks the
 * topic, token, session and postgres_changes configs and stores one RealtimeChannel per topic;
 * leaving, token updates, expiries and deleted users all end in closeChannel.
 */
#include "RealtimeSocket.h"

#include "LiveSession.h"
#include "RealtimeCatalog.h"
#include "RealtimeChannel.h"
#include "Subscription.h"
#include "SubscriptionIndex.h"
#include "TokenCache.h"
#include "http/HttpRequest.h"
#include "http/WebSocketConnection.h"
#include "pg/PgPool.h"

#include <QDateTime>
#include <QPointer>

namespace plimzet::server {

using namespace Qt::Literals::StringLiterals;

namespace {

const QString topicPrefix = u"realtime:"_s;
// One mebibyte, the cap on a single incoming message.
constexpr quint64 maxMessageBytes = 1024 * 1024;
// Channels one socket may have joined at once: every channel's subscriptions are checked on every
// change, so one client must not multiply that work without bound.
constexpr size_t maxChannels = 100;

class JoinError : public std::runtime_error {
public:
    explicit JoinError(const QString &message) : std::runtime_error(message.toStdString()) {}
};

QString describe(const QString &event, const QString &schema, const QString &table, const QString &filter) {
    // An empty table is shown as "*": event INSERT, schema public, no table and no filter give
    // "...[event: INSERT, schema: public, table: *, filters: []]".
    return u"Unable to subscribe to changes with given parameters. Please check Realtime is enabled for the "
           u"given connect parameters: [event: %1, schema: %2, table: %3, filters: [%4]]"_s.arg(
               event, schema, table.isEmpty() ? u"*"_s : table, filter);
}

QString stringOrEmpty(const QJsonValue &value) {
    // A number, boolean or other non-string counts as absent, since callers treat the empty result
    // that way.
    return value.isString() ? value.toString() : QString();
}

} // namespace

RealtimeSocket::RealtimeSocket(WebSocketConnection *socket, const HttpRequest &upgrade,
                               RealtimeContext context, QObject *parent)
    : QObject(parent), m_socket(socket), m_context(context) {
    // The connection becomes a child of this object, so deleting the socket deletes it.
    m_socket->setParent(this);
    // Clients send small control messages; a huge one is refused rather than buffered.
    m_socket->setMaxMessageBytes(maxMessageBytes);
    // Deleting the socket on disconnect destroys its channels, which take their subscriptions and
    // expiry entries out of the shared index and schedule.
    connect(m_socket, &WebSocketConnection::disconnected, this, &QObject::deleteLater);

    const std::optional<QString> vsn = upgrade.queryValue(u"vsn");
    // Without vsn the format stays unset and the first well-formed frame decides it; a vsn other
    // than the two known ones closes the connection.
    if (vsn && *vsn == u"1.0.0")
        m_format = PhoenixMessage::Format::Object;
    else if (vsn && *vsn == u"2.0.0")
        m_format = PhoenixMessage::Format::Array;
    else if (vsn) {
        m_socket->close(QWebSocketProtocol::CloseCodePolicyViolated,
                        u"The client's requested transport version \"%1\" does not match server's version "
                        u"requirements of \"~> 2.0.0 or ~> 1.0\""_s.arg(*vsn));
        // Returning before textReceived is connected means a refused client's frames are never
        // handled.
        return;
    }

    // The key is looked for in the apikey query parameter, then the x-api-key header, then the
    // apikey header.
    QByteArray key = upgrade.queryValue(u"apikey").value_or(QString()).toUtf8();
    if (key.isEmpty())
        key = upgrade.header("x-api-key");
    if (key.isEmpty())
        key = upgrade.header("apikey");
    if (key.isEmpty()) {
        m_socket->close(QWebSocketProtocol::CloseCodePolicyViolated, u"No API key found in request"_s);
        return;
    }
    try {
        // The verified key is the token a join uses when it brings no access_token of its own.
        m_key = m_context.tokens.verify(key, QDateTime::currentSecsSinceEpoch());
    } catch (const RealtimeToken::Error &error) {
        m_socket->close(QWebSocketProtocol::CloseCodePolicyViolated, error.message());
        return;
    }
    connect(m_socket, &WebSocketConnection::textReceived, this, &RealtimeSocket::receive);
}

RealtimeSocket::~RealtimeSocket() = default;

void RealtimeSocket::goAway() {
    m_socket->close(QWebSocketProtocol::CloseCodeGoingAway, u"Server is shutting down"_s);
}

bool RealtimeSocket::isConnected() const {
    return m_socket->isConnected();
}

void RealtimeSocket::send(const PhoenixMessage &message) {
    // Until some frame has set the format, messages go out as arrays.
    m_socket->sendText(message.serialize(m_format.value_or(PhoenixMessage::Format::Array)));
}

void RealtimeSocket::receive(const QByteArray &frame) {
    m_incoming.push_back(frame);
    // A frame arriving while drain is suspended in an await is only queued; the running loop picks
    // it up.
    if (!m_draining)
        drain();
}

QCoro::Task<void> RealtimeSocket::drain() {
    QPointer self(this);
    m_draining = true;
    while (!m_incoming.isEmpty()) {
        const QByteArray frame = m_incoming.takeFirst();
        if (m_incoming.isEmpty())
            m_incoming = {}; // a queue that ran dry keeps no capacity
        PhoenixMessage::Format format;
        std::optional<PhoenixMessage> message = PhoenixMessage::parse(frame, &format);
        // A frame that is not a well-formed message is dropped without a reply.
        if (!message)
            continue;
        if (!m_format)
            m_format = format;
        try {
            co_await handle(std::move(*message));
        } catch (const std::exception &) {
            // A frame that could not be handled must not stop the ones after it.
        }
        // The socket can be deleted during handle's await; nothing of it may be touched then.
        if (!self)
            co_return;
    }
    m_draining = false;
}

QCoro::Task<void> RealtimeSocket::handle(PhoenixMessage message) {
    if (message.topic == u"phoenix") {
        // A heartbeat on the phoenix topic is answered with ok; other phoenix events get nothing.
        if (message.event == u"heartbeat")
            send(message.reply(u"ok"_s, {}));
        co_return;
    }
    if (message.event == u"phx_join") {
        co_await join(std::move(message));
        co_return;
    }
    RealtimeChannel *joined = channel(message.topic);
    if (!joined) {
        send(message.reply(u"error"_s, {{u"reason"_s, u"unmatched topic"_s}}));
        co_return;
    }
    // Events other than leave and access_token on a joined topic are ignored.
    if (message.event == u"phx_leave")
        leave(message);
    else if (message.event == u"access_token")
        updateToken(*joined, message);
}

QCoro::Task<void> RealtimeSocket::join(PhoenixMessage message) {
    QPointer self(this);
    // The refusal replies to the join itself, echoing its refs.
    const auto refuse = [&](const QString &reason) {
        send(message.reply(u"error"_s, {{u"reason"_s, reason}}));
    };
    if (!message.topic.startsWith(topicPrefix)) {
        refuse(u"unmatched topic"_s);
        co_return;
    }
    // The prefix alone, "realtime:", names no topic.
    if (message.topic.size() == topicPrefix.size()) {
        refuse(u"TopicNameRequired: You must provide a topic name"_s);
        co_return;
    }
    // Joining a topic already joined closes the old channel first (the client sees phx_close) and
    // is not counted against the limit.
    if (channel(message.topic)) {
        closeChannel(message.topic);
    } else if (m_channels.size() >= maxChannels) {
        refuse(u"ChannelRateLimitReached: Too many channels"_s);
        co_return;
    }

    const QJsonObject config = message.payload.value(u"config").toObject();
    // A join that asks for a private channel is refused.
    if (config.value(u"private").toBool()) {
        refuse(u"Unauthorized: You do not have permissions to read from this Channel topic: %1"_s.arg(
            message.topic));
        co_return;
    }

    std::shared_ptr<const RealtimeToken> token = m_key;
    const QString accessToken = stringOrEmpty(message.payload.value(u"access_token"));
    // An empty token or one starting with "sb_" is not verified here; the join then uses the
    // socket's key.
    if (!accessToken.isEmpty() && !accessToken.startsWith(u"sb_")) {
        try {
            token = m_context.tokens.verify(accessToken.toUtf8(), QDateTime::currentSecsSinceEpoch());
        } catch (const RealtimeToken::Error &error) {
            refuse(u"InvalidJWTToken: %1"_s.arg(error.message()));
            co_return;
        }
    }

    // When the claims call for it, the token's session is checked on the check pool: a refusal
    // from the database means an invalid token, any other PgError an unreachable database.
    if (const std::optional<PgStatement> live = LiveSession::check(token->claims())) {
        QString ended;
        try {
            co_await m_context.checks.exec(*live);
        } catch (const PgError &error) {
            ended = LiveSession::refused(error) ? u"InvalidJWTToken: %1"_s.arg(error.message)
                                                : u"Realtime was unable to connect to the project database"_s;
        }
        // Each await may outlive the socket, so this guard follows every one.
        if (!self)
            co_return;
        if (!ended.isEmpty()) {
            refuse(ended);
            co_return;
        }
    }

    const QJsonValue changes = config.value(u"postgres_changes");
    // Missing or null means no subscriptions, and the join still succeeds; any other non-list is
    // refused.
    if (!changes.isUndefined() && !changes.isNull() && !changes.isArray()) {
        refuse(u"Unable to subscribe to changes: `postgres_changes` must be a list"_s);
        co_return;
    }
    const QJsonArray configs = changes.toArray();
    std::vector<std::unique_ptr<Subscription>> subscriptions;
    QString failure;
    try {
        // Any exception from building subscriptions (a JoinError, a ParseError, a database error)
        // becomes the refusal reason through what().
        subscriptions = co_await subscriptionsFor(configs, token);
    } catch (const std::exception &error) {
        failure = QString::fromUtf8(error.what());
    }
    if (!self)
        co_return;
    if (!failure.isEmpty()) {
        refuse(failure);
        co_return;
    }

    QJsonArray echoed;
    for (qsizetype i = 0; i < configs.size(); ++i) {
        QJsonObject entry = configs[i].toObject();
        // subscriptionsFor returns one subscription per config in order or throws, so index i
        // matches configs[i].
        entry.insert(u"id"_s, subscriptions[static_cast<size_t>(i)]->id);
        echoed.append(entry);
    }
    // The channel is created only after every check passed, so a refused join leaves no channel
    // and nothing in the index or schedule.
    auto joined = std::make_unique<RealtimeChannel>(*this, m_context.index, m_context.expiry, message.topic,
                                                    message.joinRef, std::move(token));
    joined->subscribe(std::move(subscriptions));
    RealtimeChannel &added = *joined;
    m_channels[message.topic] = std::move(joined);

    // The ok reply goes first; the system message follows only when there are postgres_changes
    // configs.
    send(message.reply(u"ok"_s, {{u"postgres_changes"_s, echoed}}));
    if (!configs.isEmpty())
        added.push(u"system"_s, {{u"extension"_s, u"postgres_changes"_s},
                                 {u"status"_s, u"ok"_s},
                                 {u"message"_s, u"Subscribed to PostgreSQL"_s},
                                 {u"channel"_s, added.name()}});
}

QCoro::Task<std::vector<std::unique_ptr<Subscription>>>
RealtimeSocket::subscriptionsFor(QJsonArray configs, std::shared_ptr<const RealtimeToken> token) {
    static const QStringList events = {u"INSERT"_s, u"UPDATE"_s, u"DELETE"_s, u"*"_s};
    QPointer self(this);
    std::vector<std::unique_ptr<Subscription>> subscriptions;
    for (const QJsonValue &value : configs) {
        const QJsonObject entry = value.toObject();
        auto subscription = std::make_unique<Subscription>();
        // Events match case-insensitively: "insert" becomes "INSERT".
        subscription->event = stringOrEmpty(entry.value(u"event")).toUpper();
        // Thousands of subscriptions name the same few events and tables: they share one copy of
        // each name (the list's and the catalog's) instead of holding their own.
        if (const qsizetype known = events.indexOf(subscription->event); known >= 0)
            subscription->event = events[known];
        subscription->schema = stringOrEmpty(entry.value(u"schema"));
        subscription->table = stringOrEmpty(entry.value(u"table"));
        // "*" means every table of the schema and is kept as an empty name.
        if (subscription->table == u"*")
            subscription->table.clear();
        const QString filterText = stringOrEmpty(entry.value(u"filter"));
        const QString description =
            describe(subscription->event, subscription->schema, subscription->table, filterText);
        // A non-object entry, an unknown event or a missing schema refuses the whole join.
        if (!value.isObject() || !events.contains(subscription->event) || subscription->schema.isEmpty())
            throw JoinError(description);
        if (!filterText.isEmpty()) {
            // A filter needs a named table, since its column is checked against that table.
            if (subscription->table.isEmpty())
                throw JoinError(description);
            subscription->filter = ChangeFilter::parse(filterText);
        }
        if (!subscription->table.isEmpty()) {
            const auto table =
                co_await m_context.catalog.table(subscription->schema, subscription->table, token->role);
            if (!self)
                co_return {};
            // The table must exist and carry the trigger that announces its inserts.
            if (!table || !table->streamed)
                throw JoinError(description);
            if (!table->primaryKeySelectable())
                throw JoinError(u"Unauthorized: permission denied for table %1"_s.arg(subscription->table));
            // The text is equal; taking the catalog's strings lets many subscriptions share one
            // copy.
            if (table->schema == subscription->schema && table->name == subscription->table) {
                subscription->schema = table->schema;
                subscription->table = table->name;
            }
            if (subscription->filter) {
                const auto *column = table->column(subscription->filter->column());
                // The filter's column must exist and be selectable by the role, or the join is
                // refused with a filter error.
                if (!column || !column->selectable)
                    throw ChangeFilter::ParseError(
                        u"Error parsing `filter` params: column `%1` does not exist in `%2`"_s.arg(
                            subscription->filter->column(), filterText));
                // bind converts the filter's values to the column's kind and throws ParseError for
                // a value that is not of it.
                subscription->filter->bind(ChangeFilter::kindOfType(column->type));
            }
        }
        subscription->id = Subscription::idFor(entry);
        subscriptions.push_back(std::move(subscription));
    }
    co_return subscriptions;
}

void RealtimeSocket::leave(const PhoenixMessage &message) {
    // The ok reply is sent before closing, so the client receives it ahead of phx_close.
    send(message.reply(u"ok"_s, {}));
    closeChannel(message.topic);
}

void RealtimeSocket::updateToken(RealtimeChannel &joined, const PhoenixMessage &message) {
    const QString accessToken = stringOrEmpty(message.payload.value(u"access_token"));
    // An empty token, an "sb_" token or the token already in use changes nothing.
    if (accessToken.isEmpty() || accessToken.startsWith(u"sb_") ||
        accessToken.toUtf8() == joined.token().token)
        return;
    try {
        // The channel keeps its subscriptions; only the token and its expiry entry are replaced.
        joined.setToken(m_context.tokens.verify(accessToken.toUtf8(), QDateTime::currentSecsSinceEpoch()));
    } catch (const RealtimeToken::Error &error) {
        joined.push(
            u"system"_s,
            {{u"extension"_s, u"system"_s},
             {u"status"_s, u"error"_s},
             {u"message"_s, u"Received an invalid access token from client: %1"_s.arg(error.message())},
             {u"channel"_s, joined.name()}});
        // An invalid token closes only this channel, not the socket.
        closeChannel(joined.topic());
    }
}

void RealtimeSocket::tokenExpired(const QString &topic, qint64 secondsAgo) {
    // The channel may already be gone when the schedule fires for it; then nothing is sent.
    RealtimeChannel *expired = channel(topic);
    if (!expired)
        return;
    expired->push(u"system"_s, {{u"extension"_s, u"system"_s},
                                {u"status"_s, u"error"_s},
                                {u"message"_s, u"Token has expired %1 seconds ago"_s.arg(secondsAgo)},
                                {u"channel"_s, expired->name()}});
    closeChannel(topic);
}

void RealtimeSocket::userDeleted(const QString &userId) {
    QStringList gone;
    // The byte search in the claims JSON is a cheap pre-check before parsing the sub claim; topics
    // are collected first because closeChannel erases from the map being iterated.
    for (const auto &[topic, joined] : m_channels)
        if (joined->claimsJson().contains(userId.toUtf8()) &&
            joined->token().claims().value(u"sub").toString() == userId)
            gone.append(topic);
    for (const QString &topic : std::as_const(gone)) {
        RealtimeChannel *joined = channel(topic);
        joined->push(u"system"_s, {{u"extension"_s, u"system"_s},
                                   {u"status"_s, u"error"_s},
                                   {u"message"_s, u"User from sub claim in JWT does not exist"_s},
                                   {u"channel"_s, joined->name()}});
        closeChannel(topic);
    }
}

void RealtimeSocket::closeChannel(const QString &topic) {
    const auto found = m_channels.find(topic);
    if (found == m_channels.end())
        return;
    // phx_close is pushed before the erase because pushing needs the channel; erasing destroys it,
    // taking its subscriptions out of the index.
    found->second->push(u"phx_close"_s, {});
    m_channels.erase(found);
}

RealtimeChannel *RealtimeSocket::channel(const QString &topic) const {
    const auto found = m_channels.find(topic);
    return found == m_channels.end() ? nullptr : found->second.get();
}

} // namespace plimzet::server
