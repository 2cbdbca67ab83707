#pragma once

#include "FriendOptions.h"
#include "HandleDirectory.h"
#include "supabase/Client.h"
#include "supabase/EventStream.h"
#include "supabase/Notifier.h"

#include <QCoroTask>
#include <QJsonObject>
#include <QObject>
#include <QSet>
#include <QString>
#include <memory>
#include <optional>

// A friend that needs no person: it signs in, makes sure it has a profile, and then, until
// stopped, accepts every friend request addressed to it (those already waiting when it starts
// too) and answers every plimzet it receives by sending one back to the sender. Each event is a
// line on stdout (EventLog). A failure of one event (a refused answer, a rate limit) is printed
// and the friend carries on.
class ScriptedFriend : public QObject {
    Q_OBJECT
public:
    explicit ScriptedFriend(FriendOptions options, QObject *parent = nullptr);
    ~ScriptedFriend() override;

    // Runs until stop() or until the session is lost, then leaves the channel and signs out
    // (this session only). Returns the exit status: 0 after stop(), 1 when start-up failed or
    // the server ended the session.
    QCoro::Task<int> run();
    // Asks run() to finish; the answer being sent, if any, completes first.
    void stop();

private:
    using ChangeStream = supabase::EventStream<supabase::PostgresChangeEvent>;

    QCoro::Task<void> start();
    QCoro::Task<void> listen();
    QCoro::Task<void> shutDown();

    // Starts a task that runs alongside; shutDown() waits for every one to end. A failure
    // that escapes it is printed.
    void launch(QCoro::Task<void> task);
    QCoro::Task<void> tracked(QCoro::Task<void> task);

    QCoro::Task<void> acceptWaitingRequests();
    QCoro::Task<void> consumeRequests(std::shared_ptr<ChangeStream> requests);
    QCoro::Task<void> consumePlimzets(std::shared_ptr<ChangeStream> plimzets);
    QCoro::Task<void> watchSession(std::shared_ptr<supabase::EventStream<supabase::AuthEvent>> events);
    // Accepts one pending friend request row (its id and from_user), once.
    QCoro::Task<void> accept(QJsonObject request);
    QCoro::Task<void> answer(QJsonObject plimzet);
    // Calls an edge function; the failure's text, or nothing when it succeeded.
    QCoro::Task<std::optional<QString>> invoke(QString function, QJsonObject body);
    // Waits for the reply delay; false when a stop came first.
    QCoro::Task<bool> pauseBeforeAnswering();

    FriendOptions m_options;
    supabase::Client m_client;
    HandleDirectory m_handles;
    QString m_userId;
    std::shared_ptr<supabase::RealtimeChannel> m_channel;
    std::shared_ptr<supabase::EventStream<supabase::AuthEvent>> m_authEvents;
    // Requests being accepted or accepted already: a request can come both from the initial
    // scan and over realtime, and is accepted once.
    QSet<QString> m_acceptedRequests;
    bool m_stopRequested = false;
    bool m_sessionLost = false;
    int m_running = 0;
    // Woken by a stop, a lost session and the end of a launched task.
    supabase::Notifier m_changed;
};
