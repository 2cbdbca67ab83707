#include "realtime/RealtimeService.h"

#include "backend/StartTask.h"
#include "backend/SupabaseClient.h"
#include "records/DecodingError.h"
#include "supabase/EventStream.h"
#include "supabase/realtime/PostgresChangeEvent.h"
#include "supabase/realtime/RealtimeChannel.h"

namespace plimzet {

namespace {

const QString friendRequestTitle = QStringLiteral("New friend request");
const QString friendRequestBody = QStringLiteral("Someone wants to be your Plimzet friend.");

} // namespace

RealtimeService::RealtimeService(QObject *handlerObject, RealtimeHandler *handler, QObject *parent)
    : QObject(parent), m_handlerObject(handlerObject), m_handler(handler) {}

RealtimeService::~RealtimeService() {
    stop();
}

QString RealtimeService::channelName() const {
    return m_channel ? m_channel->name() : QString();
}

void RealtimeService::start() {
    if (m_generation)
        return;
    const std::optional<QString> uid = currentUserId();
    if (!uid)
        return;
    const quint64 generation = m_nextGeneration++;
    m_generation = generation;
    m_delivered.clear();

    // The channel and its listeners exist before the first suspension, so stop() always finds
    // the channel to remove.
    const QString filter = QStringLiteral("to_user=eq.") + *uid;
    m_channel = supabaseClient().channel(QStringLiteral("plimzets:to:") + *uid);
    auto plimzets = m_channel->onInsert(QStringLiteral("public"), QStringLiteral("plimzets"), filter);
    auto requests = m_channel->onInsert(QStringLiteral("public"), QStringLiteral("friend_requests"), filter);
    startTask(this, listen(m_channel, std::move(plimzets), std::move(requests), generation));
}

void RealtimeService::stop() {
    startTask(this, leave());
}

QCoro::Task<void> RealtimeService::leave() {
    m_generation.reset();
    std::shared_ptr<supabase::RealtimeChannel> channel = std::exchange(m_channel, nullptr);
    if (!channel)
        co_return;
    // Removing the channel closes its streams, which ends both listeners at their next wait.
    try {
        co_await supabaseClient().removeChannel(std::move(channel));
    } catch (const std::exception &) {
        // The channel is gone from this side whatever the server answered.
    }
}

RealtimeHandler *RealtimeService::handlerFor(quint64 generation) const {
    if (m_generation != generation || !m_handlerObject)
        return nullptr;
    return m_handler;
}

QCoro::Task<void> RealtimeService::listen(std::shared_ptr<supabase::RealtimeChannel> channel,
                                          std::shared_ptr<Stream> plimzets, std::shared_ptr<Stream> requests,
                                          quint64 generation) {
    QPointer<RealtimeService> self(this);
    bool ok = true;
    try {
        co_await channel->subscribe();
    } catch (const std::exception &) {
        // A failed join is not fatal: the client keeps trying, and the listeners run regardless.
        ok = false;
    }
    if (!self)
        co_return;
    emit subscribeFinished(ok);
    auto plimzetListener = listenForPlimzets(std::move(plimzets), generation);
    auto requestListener = listenForRequests(std::move(requests), generation);
    co_await plimzetListener;
    co_await requestListener;
}

QCoro::Task<void> RealtimeService::listenForPlimzets(std::shared_ptr<Stream> stream, quint64 generation) {
    QPointer<RealtimeService> self(this);
    for (;;) {
        auto pending = stream->next();
        std::optional<supabase::PostgresChangeEvent> event = co_await pending;
        if (!event || !self || self->m_generation != generation)
            co_return;
        std::optional<Plimzet> plimzet;
        try {
            plimzet = Plimzet::fromJson(event->record);
        } catch (const DecodingError &) {
            continue;
        }
        if (!self->m_delivered.insert(plimzet->id))
            continue;
        RealtimeHandler *handler = self->handlerFor(generation);
        if (!handler)
            continue;
        co_await handler->handleIncomingPlimzet(std::move(*plimzet));
    }
}

QCoro::Task<void> RealtimeService::listenForRequests(std::shared_ptr<Stream> stream, quint64 generation) {
    QPointer<RealtimeService> self(this);
    for (;;) {
        auto pending = stream->next();
        std::optional<supabase::PostgresChangeEvent> event = co_await pending;
        if (!event || !self || self->m_generation != generation)
            co_return;
        RealtimeHandler *handler = self->handlerFor(generation);
        if (!handler)
            continue;
        QPointer<QObject> handlerObject = self->m_handlerObject;
        co_await handler->runRefreshFriendsAndRequests();
        if (!handlerObject)
            continue;
        co_await handler->postNotification(friendRequestTitle, friendRequestBody);
    }
}

} // namespace plimzet
