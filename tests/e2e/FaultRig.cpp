/*
 * Builds the person's week of faults and runs its traffic. start() chains PostgreSQL's socket, a
 * database proxy, the server, a network proxy and the person's program, then befriends four peers.
 * A timer makes those peers send in turn, while faults() hands out begin/end pairs that act on the
 * proxies, the server or the program's process. Sends the server accepted are kept in m_sent,
 * refusals are only counted, and settle() and deliveries() compare m_sent with the program's
 * "delivered" lines.
 */
#include "FaultRig.h"

#include "Eventually.h"
#include "TestAccounts.h"
#include "TestBackend.h"

#include <QJsonObject>
#include <QRegularExpression>
#include <QUrl>
#include <algorithm>
#include <csignal>
#include <cstdio>

namespace {

// The Unix socket behind the test cluster's conninfo ("host=<dir> port=<n> …").
QString clusterSocket() {
    // For example "host=/tmp/pg port=5433" gives "/tmp/pg/.s.PGSQL.5433", the name PostgreSQL
    // gives its Unix socket in that directory.
    const QString conninfo = QString::fromUtf8(TestBackend::dbConninfo());
    const QRegularExpression host(QStringLiteral("host=(\\S+)"));
    const QRegularExpression port(QStringLiteral("port=(\\d+)"));
    return host.match(conninfo).captured(1) + QStringLiteral("/.s.PGSQL.") + port.match(conninfo).captured(1);
}

} // namespace

FaultRig::FaultRig(int tokenSeconds, const QString &logPath, bool signalled)
    : m_tokenSeconds(tokenSeconds), m_signalled(signalled), m_logPath(logPath) {
    // Friends take turns by m_nextFriend modulo the friend count: with four friends, sends go to
    // friends 0, 1, 2, 3, 0 and so on.
    m_sender.callOnTimeout([this] {
        // A send spins the event loop while it waits, so the timer may fire inside it.
        if (m_sending)
            return;
        m_sending = true;
        try {
            const QJsonObject settings{{"intensity", "tiny"}, {"duration", "brief"}, {"style", "rain"}};
            Peer &sender = *m_friends[m_nextFriend++ % m_friends.size()];
            // Only a send that returns is recorded; a throwing send leaves m_sent as it was.
            m_sent << sender.sendPlimzet(m_personId, QStringLiteral("🔥"), settings);
        } catch (const std::exception &error) {
            // Every refusal is counted, but only the first three are printed so an outage does not
            // flood stderr.
            if (m_refused++ < 3)
                std::fprintf(stderr, "a send was refused: %s\n", error.what());
        }
        m_sending = false;
    });
}

FaultRig::~FaultRig() {
    // SIGCONT resumes the program in case the rig is torn down while a sleep fault has it stopped,
    // so it does not stay frozen.
    m_sender.stop();
    if (m_person)
        ::kill(pid_t(m_person->processId()), SIGCONT);
}

std::optional<QString> FaultRig::start() {
    // The database proxy comes first because the server's --db-url points at the proxy's port, not
    // at the cluster itself.
    m_database = std::make_unique<FaultProxy>(clusterSocket());
    m_server = std::make_unique<PrivateServer>(QStringList{
        QStringLiteral("--db-url"),
        QStringLiteral("host=127.0.0.1 port=%1 user=postgres dbname=postgres").arg(m_database->port()),
        QStringLiteral("--jwt-expiry"), QString::number(m_tokenSeconds)});
    m_server->start();
    // The network proxy needs the server's port, which is known only once the server has started.
    m_network = std::make_unique<FaultProxy>(QHostAddress::LocalHost, quint16(QUrl(m_server->url()).port()));
    m_home = std::make_unique<PersonHome>();
    if (!m_home->displayRunning())
        return QStringLiteral("the person's X server did not start");
    m_person = std::make_unique<PersonProcess>(*m_home, m_network->url(), m_logPath);
    const TestAccount account = TestAccount::fresh(QStringLiteral("wk"));
    // The reply has the form "ready <person id>", and word 1 becomes m_personId; any other reply
    // is returned as the failure reason.
    const QString ready =
        m_person->ask(QStringLiteral("signin %1 %2 %3").arg(account.email, account.handle, account.name),
                      QStringLiteral("ready "), 120000);
    if (!ready.startsWith(QStringLiteral("ready ")))
        return ready;
    m_personId = ready.section(QLatin1Char(' '), 1);
    for (int i = 0; i < 4; ++i) {
        m_friends.push_back(std::make_unique<Peer>(m_server->url(), QStringLiteral("wkf")));
        befriend(m_personId, m_friends.back()->account.id);
    }
    // The program's reply must be exactly "joined 1"; it is polled for up to 30 s.
    const bool joined = eventually(
        [&] { return m_person->ask(QStringLiteral("joined"), QStringLiteral("joined ")) == u"joined 1"; },
        30000);
    if (!joined)
        return QStringLiteral("the program's subscription never joined");
    return std::nullopt;
}

void FaultRig::startSending(int intervalMs) {
    m_sender.start(intervalMs);
}

void FaultRig::stopSending() {
    m_sender.stop();
}

void FaultRig::settle(int timeoutMs) {
    stopSending();
    // The result is not checked: on a timeout settle returns anyway, and the missing ids show up
    // later as lost.
    eventually(
        [&] {
            const auto found = deliveries();
            return std::all_of(m_sent.begin(), m_sent.end(),
                               [&](const QString &id) { return found.contains(id); });
        },
        timeoutMs);
    // A predicate that is never true makes this a 2 s spin of the event loop, so a late second
    // report still lands before the caller counts.
    eventually([] { return false; }, 2000);
}

QMap<QString, std::vector<FaultRig::Delivery>> FaultRig::deliveries() {
    QMap<QString, std::vector<Delivery>> found;
    for (const QString &line : m_person->linesStartingWith(QStringLiteral("delivered "))) {
        const QStringList words = line.split(QLatin1Char(' '));
        // A line reads "delivered <id> <outcome> [caught-up]". Missing words come back empty from
        // value(), so a short line yields an empty outcome and caughtUp false.
        found[words.value(1)].push_back({words.value(2), words.value(3) == u"caught-up"});
    }
    return found;
}

qsizetype FaultRig::deliveryLines() {
    return m_person->linesStartingWith(QStringLiteral("delivered ")).size();
}

std::vector<FaultRig::Fault> FaultRig::faults() {
    // The pid is read once here, and both lambdas of the sleep fault use it.
    const pid_t pid = pid_t(m_person->processId());
    return {
        {QStringLiteral("network cut"), [this] { m_network->setMode(FaultProxy::Mode::Refuse); },
         [this] {
             // Network cut uses Refuse, so the program's open connections are aborted and new ones
             // are refused until Pass.
             m_network->setMode(FaultProxy::Mode::Pass);
             if (m_signalled)
                 m_person->send(QStringLiteral("network-back"));
         },
         4000},
        {QStringLiteral("black hole"), [this] { m_network->setMode(FaultProxy::Mode::BlackHole); },
         [this] {
             m_network->setMode(FaultProxy::Mode::Pass);
             if (m_signalled)
                 m_person->send(QStringLiteral("network-back"));
         },
         6000},
        {QStringLiteral("slow network"), [this] { m_network->setDelay(std::chrono::milliseconds(400)); },
         [this] { m_network->setDelay(std::chrono::milliseconds(0)); }, 5000},
        {QStringLiteral("sleep past the token"), [pid] { ::kill(pid, SIGSTOP); },
         [this, pid] {
             ::kill(pid, SIGCONT);
             // SIGSTOP froze the program for token lifetime plus 5 s, so its token has expired by
             // the time it resumes.
             if (m_signalled)
                 m_person->send(QStringLiteral("woke"));
         },
         (m_tokenSeconds + 5) * 1000},
        {QStringLiteral("server restart"), [this] { m_server->stop(); }, [this] { m_server->start(); }, 3000},
        // Longer than a token lives, so that a refresh falls inside it.
        {QStringLiteral("database outage"), [this] { m_database->setMode(FaultProxy::Mode::Refuse); },
         [this] { m_database->setMode(FaultProxy::Mode::Pass); }, (m_tokenSeconds + 5) * 1000},
    };
}
