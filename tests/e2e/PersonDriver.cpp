/*
 * Runs the program in the child process and drives it through a line protocol. run() starts the
 * program, turns the core's history and delivery signals into event lines on stdout, and reads
 * stdin through a socket notifier. Bytes are cut into whole lines and queued, and a zero-delay
 * timer drains the queue. answer() maps each line to a PanelDriver step or an AppState query and
 * writes its reply.
 */
#include "PersonDriver.h"

#include "CoreTestSupport.h"
#include "Eventually.h"
#include "PanelDriver.h"
#include "PlayWatch.h"
#include "TestAwait.h"
#include "backend/PlimzetService.h"
#include "backend/SupabaseClient.h"
#include "core/AppState.h"
#include "core/PlimzetProgram.h"
#include "overlay/ConfettiController.h"
#include "realtime/RealtimeService.h"
#include "supabase/realtime/RealtimeChannel.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <unistd.h>

using namespace plimzet;

namespace {

// Flushed after every line so that the parent sees answers and events at once, not when a stdout
// buffer fills.
void say(const QString &line) {
    std::fputs(qPrintable(line + QLatin1Char('\n')), stdout);
    std::fflush(stdout);
}

void answer(PlimzetProgram &program, PanelDriver &panel, const QString &line) {
    // The command is the first space-separated word, and words drops empty pieces so that doubled
    // spaces don't add fields.
    const QString command = line.section(QLatin1Char(' '), 0, 0);
    const QStringList words = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    AppState &app = AppState::shared();
    if (command == u"signin" && words.size() >= 4) {
        TestAccount account;
        account.email = words[1];
        account.handle = words[2];
        // The name is everything from the fourth field on, spaces kept: "signin a@x ana Ana Lima"
        // gives the name "Ana Lima".
        account.name = line.section(QLatin1Char(' '), 3);
        if (panel.signInAndOnboard(account))
            say(QStringLiteral("ready ") + app.profile().id);
        else
            say(QStringLiteral("failed ") + panel.lastFailure());
    } else if (command == u"await-ready") {
        // Waits up to 30 s for the stored session to reach Ready; on a timeout the phase's number
        // is reported instead.
        if (eventually([&] { return app.phase() == AppState::Ready; }, 30000))
            say(QStringLiteral("ready ") + app.profile().id);
        else
            say(QStringLiteral("failed phase %1").arg(int(app.phase())));
    } else if (command == u"accept" && words.size() == 2) {
        if (panel.acceptRequest(words[1]))
            say(QStringLiteral("accepted"));
        else
            say(QStringLiteral("failed ") + panel.lastFailure());
    } else if (command == u"dnd") {
        // The toggle's own answer is ignored; the reply reads the switch from AppState after the
        // click.
        panel.toggleDnd();
        say(QStringLiteral("dnd %1").arg(app.dnd() ? 1 : 0));
    } else if (command == u"history") {
        try {
            QStringList emoji;
            // Keeps only rows addressed to this person, in listRecent's order; an exception from
            // the awaited task becomes a "failed" line instead of ending the process.
            for (const PlimzetWithProfiles &row : awaitTask(PlimzetService::listRecent(50, std::nullopt))) {
                if (row.to_user == app.profile().id)
                    emoji << row.emoji;
            }
            say(QStringLiteral("history ") + emoji.join(QLatin1Char(' ')));
        } catch (const std::exception &error) {
            say(QStringLiteral("failed ") + QString::fromUtf8(error.what()));
        }
    } else if (command == u"history-ids") {
        try {
            QStringList ids;
            for (const PlimzetWithProfiles &row : awaitTask(PlimzetService::listRecent(200, std::nullopt))) {
                if (row.to_user == app.profile().id)
                    ids << row.id;
            }
            say(QStringLiteral("history-ids ") + ids.join(QLatin1Char(' ')));
        } catch (const std::exception &error) {
            say(QStringLiteral("failed ") + QString::fromUtf8(error.what()));
        }
    } else if (command == u"network-back") {
        // What the desktop's network information reports when a connection comes back.
        app.networkReturned();
        say(QStringLiteral("network-back"));
    } else if (command == u"woke") {
        // What logind reports after a suspend.
        app.resumeAfterSleep();
        say(QStringLiteral("woke"));
    } else if (command == u"state") {
        // The joined field is 1 only when realtime has started and reports joined;
        // realtimeStarted() is checked first, so realtime() is only asked once it has started.
        say(QStringLiteral("state %1 %2 %3")
                .arg(int(app.phase()))
                .arg(app.offline() ? 1 : 0)
                .arg(app.realtimeStarted() && app.realtime().isJoined() ? 1 : 0));
    } else if (command == u"quiet") {
        // Quiet means no overlay window is showing; with no overlays at all, none_of is true.
        const auto hidden = [] {
            const auto &overlays = ConfettiController::shared().overlays();
            return std::none_of(overlays.begin(), overlays.end(),
                                [](const Overlay &overlay) { return overlay.window->isShowing(); });
        };
        if (eventually(hidden, 30000))
            say(QStringLiteral("quiet"));
        else
            say(QStringLiteral("failed the overlays stay shown"));
    } else if (command == u"joined") {
        const auto channels = supabaseClient().realtime().channels();
        // Only the client's first channel is looked at; no channels counts as not joined.
        const bool joined = !channels.empty() && channels.front()->state() == supabase::ChannelState::Joined;
        say(QStringLiteral("joined %1").arg(joined ? 1 : 0));
    } else if (command == u"quit") {
        // A successful click writes no line, because quitting ends the process. A failed one is
        // reported and the program is quit directly, so the process ends either way.
        if (!panel.clickQuit()) {
            say(QStringLiteral("failed ") + panel.lastFailure());
            program.shell().quit();
        }
    } else {
        say(QStringLiteral("failed unknown command: ") + line);
    }
}

} // namespace

namespace PersonDriver {

bool isPersonProcess() {
    return qEnvironmentVariableIsSet("PLIMZET_E2E_PERSON");
}

int run() {
    AppState::shared().setWelcomeDelayForTesting(std::chrono::milliseconds(0));
    PlimzetProgram program({});
    if (program.start() != PlimzetProgram::Start::Running)
        return 1;
    PanelDriver panel(program);
    // Each Played or Frame moment becomes a line carrying its wall-clock time.
    PlayWatch watch([](PlayWatch::Moment moment, qint64 at) {
        say((moment == PlayWatch::Moment::Played ? QStringLiteral("played %1") : QStringLiteral("frame %1"))
                .arg(at));
    });
    // Every history change reports a handled line and arms the watch for the play that follows.
    // Arming again replaces a watch still in progress.
    QObject::connect(&AppState::shared(), &AppState::historyVersionChanged, &watch, [&watch] {
        say(QStringLiteral("handled %1 %2").arg(AppState::shared().historyVersion()).arg(wallClockMs()));
        watch.arm();
    });
    QObject::connect(
        &AppState::shared(), &AppState::incomingHandled, &watch,
        [](const QString &id, const QString &outcome, bool caughtUp) {
            say(QStringLiteral("delivered %1 %2 %3 %4")
                    .arg(id, outcome, caughtUp ? QStringLiteral("caught-up") : QStringLiteral("live"))
                    .arg(wallClockMs()));
        });

    // Commands are read as they come; one runs at a time, in order (a command spins the event loop
    // while it waits, so lines arriving meanwhile queue up).
    QByteArray pending;
    QStringList queued;
    bool busy = false;
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    // busy keeps drains from nesting. A command spins the event loop, where the timer can fire
    // drain again; that inner call returns at once, and the outer loop takes the lines it queued.
    std::function<void()> drain = [&] {
        if (busy)
            return;
        busy = true;
        while (!queued.isEmpty())
            answer(program, panel, queued.takeFirst());
        busy = false;
    };
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buffer[4096];
        const ssize_t count = ::read(STDIN_FILENO, buffer, sizeof buffer);
        // A read of zero is end of input, for example the parent closing its write channel; a
        // negative count is an error. Both disable the notifier so that it stops firing, then quit
        // the program.
        if (count <= 0) {
            // The test went away: end as a session's end would.
            input.setEnabled(false);
            program.shell().quit();
            return;
        }
        pending.append(buffer, count);
        qsizetype end;
        // A partial last line stays in pending until its newline arrives: reads of "sta" and then
        // "te\n" give one command, "state".
        while ((end = pending.indexOf('\n')) >= 0) {
            queued << QString::fromUtf8(pending.first(end));
            pending.remove(0, end + 1);
        }
        // Deferred so that the notifier's handler returns before any command runs and spins the
        // loop.
        QTimer::singleShot(0, &program, drain);
    });
    // The event loop's exit code becomes the process's exit status once the program quits.
    return QCoreApplication::exec();
}

} // namespace PersonDriver
