/*
 * Checks that a plimzet sent through PlimzetService arrives as a realtime insert on the receiver's
 * own client. The fixture onboards a receiver and then a sender on the shared client and makes
 * them friends. Each test then builds a Receiver, which signs in on a separate client and
 * subscribes to inserts on public.plimzets for its own id. The second test runs a PrivateServer so
 * it can stop and restart it, and checks that the channel is joined again and delivery resumes.
 */
#include "IdentityProviderSignIn.h"
#include "PrivateServer.h"
#include "StreamWait.h"
#include "TestAccounts.h"
#include "TestAwait.h"
#include "TestBackend.h"
#include "TestDb.h"
#include "TestPrinting.h"
#include "backend/PlimzetService.h"
#include "records/Plimzet.h"
#include "supabase/Client.h"
#include "supabase/auth/MemorySessionStorage.h"

#include <gtest/gtest.h>
#include <qcorotask.h>

using namespace plimzet;

namespace {

// A receiver's own client (as on the receiver's machine), signed in and listening for the
// plimzets sent to it on the channel "plimzets:to:<id>".
struct Receiver {
    Receiver(const QString &url, const TestAccount &account) {
        supabase::ClientOptions options;
        // Keeping this session in memory holds it apart from the shared client's session.
        options.auth.storage = std::make_shared<supabase::MemorySessionStorage>();
        client =
            std::make_unique<supabase::Client>(QUrl(url), QString::fromUtf8(TestBackend::anonKey()), options);
        awaitTask(signInThroughIdentityProvider(client->auth(), account.email, account.name));
        channel = client->channel(QStringLiteral("plimzets:to:") + account.id);
        // The stream is registered before subscribe, with a filter that matches only rows whose
        // to_user equals the receiver's id.
        inserts = channel->onInsert(QStringLiteral("public"), QStringLiteral("plimzets"),
                                    QStringLiteral("to_user=eq.") + account.id);
        // The join is awaited before the constructor returns, so each send in the tests comes
        // after the subscription is in place.
        awaitTask(channel->subscribe());
    }

    std::unique_ptr<supabase::Client> client;
    std::shared_ptr<supabase::RealtimeChannel> channel;
    std::shared_ptr<supabase::EventStream<supabase::PostgresChangeEvent>> inserts;
};

class RealtimeIntegration : public ::testing::Test {
protected:
    void SetUp() override {
        // The sender is onboarded last, which leaves the shared client signed in as the sender;
        // send relies on that.
        onboardShared(receiver);
        onboardShared(sender);
        befriend(sender.id, receiver.id);
    }

    // Sends through the shared client (signed in as the sender) and returns what was sent.
    Plimzet send(const QString &emoji) {
        // The expected Plimzet takes its id and created_at from the response, so comparing it with
        // the decoded event checks every field.
        const PlimzetSettings settings{PlimzetIntensity::massive, PlimzetDuration::long_, PlimzetStyle::left};
        const SendResponse sent = awaitTask(PlimzetService::send(receiver.id, emoji, settings));
        return Plimzet{sent.id, sender.id, receiver.id, emoji, settings, sent.created_at};
    }

    TestAccount receiver = TestAccount::fresh("rr");
    TestAccount sender = TestAccount::fresh("rs");
};

TEST_F(RealtimeIntegration, ASentPlimzetReachesTheReceiversChannel) {
    Receiver listening(TestBackend::url(), receiver);
    const Plimzet sent = send(QStringLiteral("🎊"));
    // Runs the event loop for at most 10 s waiting for the insert.
    const std::optional<supabase::PostgresChangeEvent> event = nextEventWithin(listening.inserts, 10000);
    ASSERT_TRUE(event) << "no insertion arrived";
    EXPECT_EQ(event->table, QStringLiteral("plimzets"));
    EXPECT_EQ(Plimzet::fromJson(event->record), sent);
}

TEST_F(RealtimeIntegration, DeliveryResumesAfterTheServerRestarts) {
    PrivateServer server;
    server.start();
    Receiver listening(server.url(), receiver);
    send(QStringLiteral("🎈"));
    ASSERT_TRUE(nextEventWithin(listening.inserts, 10000)) << "nothing arrived before the restart";

    server.stop();
    const QDeadlineTimer dropped(10000);
    // Waits up to 10 s for the client to notice the stop. Without this, the rejoin wait below
    // could pass on the channel's old Joined state.
    while (listening.channel->state() == supabase::ChannelState::Joined && !dropped.hasExpired())
        spinFor(50);
    ASSERT_NE(listening.channel->state(), supabase::ChannelState::Joined) << "the drop went unnoticed";
    server.start();
    // The client re-opens the socket after its backoff and joins the channel again.
    const QDeadlineTimer deadline(30000);
    // Allows up to 30 s for the reconnect and rejoin.
    while (listening.channel->state() != supabase::ChannelState::Joined && !deadline.hasExpired())
        spinFor(50);
    ASSERT_EQ(listening.channel->state(), supabase::ChannelState::Joined)
        << "the channel was not joined again";

    const Plimzet afterRestart = send(QStringLiteral("🎆"));
    const std::optional<supabase::PostgresChangeEvent> event = nextEventWithin(listening.inserts, 10000);
    ASSERT_TRUE(event) << "nothing arrived after the restart";
    EXPECT_EQ(Plimzet::fromJson(event->record), afterRestart);
}

} // namespace
