#pragma once

#include "CoreTestSupport.h"
#include "FaultProxy.h"
#include "PersonProcess.h"
#include "PrivateServer.h"

#include <QMap>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

// The setting of a person's week, shared by the faults test and the soak bench: a plimzet-server
// of its own on the test cluster with short-lived tokens, reaching PostgreSQL through one
// FaultProxy; the real program (a PersonProcess with a display of its own) reaching the server
// through another; and friends (API clients straight to the server) who take turns sending the
// person a plimzet every interval (one friend may send ten a minute to one person, so four share
// the work). Each fault begins, lasts, and ends; the person's "delivered" lines say
// what became of every plimzet. Runs in the event loop of the test's main thread.
class FaultRig {
public:
    struct Fault {
        QString name;
        std::function<void()> begin;
        std::function<void()> end;
        int lastsMs;
    };
    struct Delivery {
        QString outcome;
        bool caughtUp;
    };

    // With `signalled`, the end of a network fault and of a sleep is also reported to the program
    // as the desktop would report it (network back, logind's wake-up); without, the program finds
    // out by itself, as where the desktop says nothing.
    FaultRig(int tokenSeconds, const QString &logPath, bool signalled = false);
    ~FaultRig();

    // Starts everything and signs the person in through the screens; the reason on failure.
    std::optional<QString> start();
    // A friend sends every `intervalMs`, in turn, until stopSending(); a send the server refused
    // (it or its database is down) is counted apart and not as sent.
    void startSending(int intervalMs);
    void stopSending();
    const QStringList &sent() const { return m_sent; }
    // Stops sending and waits until every plimzet sent has been reported (at most `timeoutMs`),
    // then a little longer, so that a second report of one would be seen too.
    void settle(int timeoutMs);
    int refused() const { return m_refused; }

    // What the program reported, by plimzet id, in order of the reports.
    QMap<QString, std::vector<Delivery>> deliveries();
    qsizetype deliveryLines();
    // Network cut, black hole, slow network, sleep longer than a token, server restart, database
    // outage.
    std::vector<Fault> faults();

    PersonProcess &person() { return *m_person; }
    PersonHome &home() { return *m_home; }
    const QString &personId() const { return m_personId; }

private:
    int m_tokenSeconds;
    bool m_signalled;
    QString m_logPath;
    std::unique_ptr<FaultProxy> m_database;
    std::unique_ptr<PrivateServer> m_server;
    std::unique_ptr<FaultProxy> m_network;
    std::unique_ptr<PersonHome> m_home;
    std::unique_ptr<PersonProcess> m_person;
    std::vector<std::unique_ptr<Peer>> m_friends;
    std::size_t m_nextFriend = 0;
    QString m_personId;
    QTimer m_sender;
    bool m_sending = false;
    QStringList m_sent;
    int m_refused = 0;
};
