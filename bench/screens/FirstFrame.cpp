/*
 * Times how long the app's QML screens take to reach their first frame, in two settings: each
 * screen in a new window of its own (firstFrame) and each built into one panel window that is
 * already shown (frameInOpenPanel). Every screen is fed data made once up front by the many*
 * helpers, and is run `rounds` times; report sorts the rounds and prints the median and the worst.
 * One QQmlEngine serves every round, so the untimed warm-up round pays the module loading and type
 * compiling that later rounds reuse. The emoji search is then timed three ways: the table alone,
 * the picker model's reset, and typing into the real field of a ScreenHost up to the next swapped
 * frame.
 */
#include "Records.h"
#include "ScreenHost.h"
#include "screens/EmojiPickerModel.h"
#include "screens/EmojiTable.h"
#include "screens/HistoryViewModel.h"
#include "screens/Theme.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTextStream>
#include <QtMath>
#include <algorithm>
#include <ctime>

using namespace plimzet;

// Prints, per screen, the milliseconds from starting to build it (its data already at hand) to the
// end of its first frame on screen, as the median and the worst of several rounds, with the CPU
// time the process spent; then the emoji search's cost per keystroke, alone and through the
// search field up to the next frame. Usage: screens_first_frame [rounds]
namespace {

// One stream shared by every function here; report flushes it after each figure.
QTextStream out(stdout);

// Processor time of the whole process as std::clock counts it, in ms; only the difference of two
// calls is used.
double cpuMs() {
    return 1000.0 * double(std::clock()) / CLOCKS_PER_SEC;
}

QList<Friend> manyFriends(int count) {
    QList<Friend> friends;
    for (int i = 0; i < count; ++i)
        friends.append(friendOf(QStringLiteral("id-f%1").arg(i), QStringLiteral("friend_%1").arg(i),
                                QStringLiteral("Friend Number %1").arg(i)));
    return friends;
}

// `incoming` decides the direction: incoming requests go from someone to "me", outgoing ones from
// "me" to someone. The flag is part of each request id, so the two lists never share an id.
QList<FriendRequest> manyRequests(int count, bool incoming) {
    QList<FriendRequest> requests;
    for (int i = 0; i < count; ++i) {
        const PublicProfile other =
            profileOf(QStringLiteral("id-r%1").arg(i), QStringLiteral("someone_%1").arg(i),
                      QStringLiteral("Someone %1").arg(i));
        const PublicProfile me =
            profileOf(QStringLiteral("id-me"), QStringLiteral("me"), QStringLiteral("Me"));
        requests.append(requestOf(QStringLiteral("r%1-%2").arg(incoming).arg(i), incoming ? other : me,
                                  incoming ? me : other));
    }
    return requests;
}

// Even rows go from bob to me and odd rows back, the four emoji repeat in turn, and each row is 97
// s older than the one before, so row 99 lies 9603 s (about 2.7 h) in the past.
QList<PlimzetWithProfiles> manyPlimzets(int count) {
    QList<PlimzetWithProfiles> items;
    const QStringList emoji{QStringLiteral("🎉"), QStringLiteral("❤️"), QStringLiteral("🦄"),
                            QStringLiteral("🔥")};
    for (int i = 0; i < count; ++i) {
        PlimzetWithProfiles item;
        item.id = QStringLiteral("p%1").arg(i);
        item.from_user = i % 2 ? QStringLiteral("id-me") : QStringLiteral("id-bob");
        item.to_user = i % 2 ? QStringLiteral("id-bob") : QStringLiteral("id-me");
        item.emoji = emoji[i % emoji.size()];
        item.settings = {PlimzetIntensity::medium, PlimzetDuration::medium, PlimzetStyle::rain};
        item.created_at = QDateTime::currentDateTimeUtc().addSecs(-97 * i).toString(Qt::ISODateWithMs);
        item.from_profile = profileOf(item.from_user, QStringLiteral("bob"), QStringLiteral("Bob Stone"));
        item.to_profile = profileOf(item.to_user, QStringLiteral("me"), QStringLiteral("Me"));
        items.append(item);
    }
    return items;
}

// Wall and CPU milliseconds of one round.
struct Measure {
    double wallMs;
    double cpuMs;
};

// Builds the screen in a 320-point window, hands it its data before it completes, shows it and
// waits for the first frame to be swapped.
Measure firstFrame(QQmlEngine &engine, const QString &declaration,
                   const std::function<void(QObject *)> &feed) {
    // The id, objectName, position and width go in just after the declaration's first '{', so
    // "SendView { }" becomes "SendView { id: screenItem; objectName: "screen"; ... }". findChild
    // below depends on that objectName. The window is as tall as the content plus 18, never below
    // 40.
    const QString source =
        QStringLiteral(R"(
import QtQuick
import QtQuick.Window
import Plimzet.Screens
Window {
    width: 320
    height: Math.max(40, Math.ceil(frame.implicitHeight))
    color: Theme.background
    Item {
        id: frame
        width: 320
        implicitHeight: screenItem.implicitHeight + 18
        %1
    }
}
)")
            .arg(QString(declaration)
                     .insert(int(declaration.indexOf(u'{')) + 1,
                             QStringLiteral(
                                 " id: screenItem; objectName: \"screen\"; x: 12; y: 6; width: 296; ")));
    // The clock starts before the component exists, so parsing, compiling and instantiating all
    // count.
    QElapsedTimer wall;
    const double cpuStart = cpuMs();
    wall.start();
    QQmlComponent component(&engine);
    component.setData(source.toUtf8(), QUrl(QStringLiteral("qrc:/bench/Host.qml")));
    QObject *created = component.beginCreate(engine.rootContext());
    // A QML error prints the component's errors and ends the whole run with exit code 1.
    if (!created) {
        out << component.errorString() << "\n";
        std::exit(1);
    }
    feed(created->findChild<QObject *>(QStringLiteral("screen")));
    component.completeCreate();
    auto *window = qobject_cast<QQuickWindow *>(created);
    bool swapped = false;
    // frameSwapped may come from the scene graph's render thread; a direct connection sets the
    // flag at once, without waiting for this thread's event loop.
    QObject::connect(
        window, &QQuickWindow::frameSwapped, window, [&] { swapped = true; }, Qt::DirectConnection);
    window->show();
    // After the 10 s timeout the round is still recorded, so it shows as about 10000 ms.
    if (!QTest::qWaitFor([&] { return swapped; }, 10000))
        out << "no frame within 10 s for " << declaration << "\n";
    const Measure measure{double(wall.nsecsElapsed()) / 1e6, cpuMs() - cpuStart};
    // Events are handled after the delete, so teardown finishes before the next round's clock
    // starts.
    delete window;
    QCoreApplication::processEvents();
    return measure;
}

// Builds the screen inside an open panel window, as the app switches screens, and waits for the
// frame that first shows it.
Measure frameInOpenPanel(QQmlEngine &engine, QQuickWindow &panel, const QString &declaration,
                         const std::function<void(QObject *)> &feed) {
    // No Window wrapper here: the screen is the root object, so feed receives it directly.
    const QString source = QStringLiteral("import QtQuick\nimport Plimzet.Screens\n") + declaration;
    // Events still pending from the last round are handled before the flag is armed, so a stale
    // frameSwapped cannot end this round early.
    QCoreApplication::processEvents();
    bool swapped = false;
    const QMetaObject::Connection connection = QObject::connect(
        &panel, &QQuickWindow::frameSwapped, &panel, [&] { swapped = true; }, Qt::DirectConnection);
    QElapsedTimer wall;
    const double cpuStart = cpuMs();
    wall.start();
    QQmlComponent component(&engine);
    component.setData(source.toUtf8(), QUrl(QStringLiteral("qrc:/bench/Screen.qml")));
    QObject *created = component.beginCreate(engine.rootContext());
    if (!created) {
        out << component.errorString() << "\n";
        std::exit(1);
    }
    feed(created);
    auto *item = qobject_cast<QQuickItem *>(created);
    // The item joins the panel and gets its geometry before completion, so it completes already
    // inside the shown scene.
    item->setParentItem(panel.contentItem());
    item->setPosition(QPointF(12, 6));
    item->setWidth(296);
    component.completeCreate();
    // Height follows the completed item, e.g. implicitHeight 300.4 gives ceil(318.4) = 319.
    // requestUpdate asks for a frame even if nothing else schedules one.
    panel.setHeight(std::max(40, qCeil(item->implicitHeight() + 18)));
    panel.requestUpdate();
    if (!QTest::qWaitFor([&] { return swapped; }, 10000))
        out << "no frame within 10 s for " << declaration << "\n";
    const Measure measure{double(wall.nsecsElapsed()) / 1e6, cpuMs() - cpuStart};
    // The panel outlives this call; without the disconnect a later frame would call a lambda that
    // writes to this call's vanished `swapped`.
    QObject::disconnect(connection);
    delete item;
    QCoreApplication::processEvents();
    return measure;
}

// With 9 rounds the median is index 4; with an even count the upper of the two middle values is
// taken. The CPU printed belongs to the round with the median wall time, not the median CPU. main
// makes `rounds` at least 1, so the list is never empty.
void report(const QString &name, QList<Measure> rounds) {
    std::sort(rounds.begin(), rounds.end(),
              [](const Measure &a, const Measure &b) { return a.wallMs < b.wallMs; });
    const Measure &median = rounds[rounds.size() / 2];
    out << qSetFieldWidth(34) << Qt::left << name << qSetFieldWidth(0) << "first frame median "
        << QString::number(median.wallMs, 'f', 1) << " ms (cpu " << QString::number(median.cpuMs, 'f', 1)
        << " ms), worst " << QString::number(rounds.last().wallMs, 'f', 1) << " ms\n";
    out.flush();
}

} // namespace

int main(int argc, char **argv) {
    QGuiApplication app(argc, argv);
    // A non-numeric or zero argument becomes 0 from atoi and is raised to 1.
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 9;
    QCoreApplication::setOrganizationName(QStringLiteral("PlimzetBench"));
    // Settings go to a temporary directory that is removed when `scratch` goes out of scope at the
    // end of main.
    QTemporaryDir scratch;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, scratch.path());
    // Light scheme forced, so every run draws the same colours whatever the desktop uses.
    Theme::shared().setForced(Theme::Scheme::Light);
    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    out << "platform " << QGuiApplication::platformName() << ", " << rounds << " rounds per figure\n";

    // Built once, outside any timing; every round feeds these same lists.
    const QList<Friend> friends = manyFriends(200);
    const QList<FriendRequest> incoming = manyRequests(25, true);
    const QList<FriendRequest> outgoing = manyRequests(25, false);
    const QList<PlimzetWithProfiles> history = manyPlimzets(100);

    // One untimed round first: the engine loads the module and compiles the types once per process.
    firstFrame(engine, QStringLiteral("SendView { }"), [](QObject *) {});

    // feed runs between beginCreate and completeCreate (or before completion in the panel case)
    // and sets the screen's inputs.
    struct Screen {
        QString name;
        QString declaration;
        std::function<void(QObject *)> feed;
    };
    const QList<Screen> screens{
        {QStringLiteral("friends (200 + 50 requests)"), QStringLiteral("FriendsView { }"),
         [&](QObject *screen) {
             screen->setProperty("friends", QVariant::fromValue(friends));
             screen->setProperty("incoming", QVariant::fromValue(incoming));
             screen->setProperty("outgoing", QVariant::fromValue(outgoing));
             screen->setProperty("friendsLoaded", true);
         }},
        {QStringLiteral("history (100 rows)"), QStringLiteral("HistoryView { meId: \"id-me\" }"),
         [&](QObject *screen) {
             // The view model is looked up as a child or through the viewModel property; its
             // loader is replaced by a coroutine that returns the prepared 100 rows at once,
             // whatever page or cursor it is asked for.
             auto *vm = screen->findChild<HistoryViewModel *>();
             if (!vm)
                 vm = qobject_cast<HistoryViewModel *>(screen->property("viewModel").value<QObject *>());
             vm->setLoader([&](int, std::optional<QString>) -> QCoro::Task<QList<PlimzetWithProfiles>> {
                 co_return history;
             });
         }},
        {QStringLiteral("send (emoji grid of 110)"), QStringLiteral("SendView { }"),
         [](QObject *screen) {
             screen->setProperty("friend", QVariant::fromValue(friendOf("id-bob", "bob", "Bob Stone")));
         }},
        {QStringLiteral("emoji picker alone (110)"), QStringLiteral("EmojiPicker { }"), [](QObject *) {}},
        {QStringLiteral("change handle"), QStringLiteral("ChangeHandleView { currentHandle: \"alice\" }"),
         [](QObject *) {}},
    };
    out << "-- each screen in a new window of its own\n";
    for (const Screen &screen : screens) {
        QList<Measure> measures;
        for (int i = 0; i < rounds; ++i)
            measures.append(firstFrame(engine, screen.declaration, screen.feed));
        report(screen.name, measures);
    }
    out << "-- each screen built in the open panel (the app's case: the panel is already shown)\n";
    {
        QQuickWindow panel;
        panel.resize(320, 400);
        panel.setColor(Theme::shared().background());
        panel.show();
        if (!QTest::qWaitForWindowExposed(&panel))
            out << "the panel was not shown\n";
        for (const Screen &screen : screens) {
            QList<Measure> measures;
            for (int i = 0; i < rounds; ++i)
                measures.append(frameInOpenPanel(engine, panel, screen.declaration, screen.feed));
            report(screen.name, measures);
        }
    }

    // The search itself, per keystroke of "heart" typed and erased again.
    const QStringList keystrokes{"h", "he", "hea", "hear", "heart", "hear", "hea", "he", "h", ""};
    {
        const int repeats = 2000;
        QElapsedTimer timer;
        timer.start();
        // The result sizes are summed and printed so the search results are used.
        qsizetype sink = 0;
        for (int i = 0; i < repeats; ++i) {
            for (const QString &query : keystrokes)
                sink += EmojiTable::search(query).size();
        }
        // The time is divided over 2000 × 10 = 20000 calls; 40 ms in all would print 2.00 µs.
        const double perKey = double(timer.nsecsElapsed()) / 1e3 / (repeats * keystrokes.size());
        out << "emoji search, table only          " << QString::number(perKey, 'f', 2)
            << " µs per keystroke (" << sink << ")\n";
        // The same queries through the picker's model, including the reset of its grid.
        EmojiPickerModel model;
        timer.restart();
        for (int i = 0; i < repeats; ++i) {
            for (const QString &query : keystrokes)
                model.setQuery(query);
        }
        const double perModelKey = double(timer.nsecsElapsed()) / 1e3 / (repeats * keystrokes.size());
        out << "emoji search, grid model reset    " << QString::number(perModelKey, 'f', 2)
            << " µs per keystroke\n";
    }

    // Through the real field: a key typed into the search, until the grid's next frame is on screen.
    {
        ScreenHost host(QStringLiteral("EmojiPicker { }"));
        QQuickItem *field = host.find(QStringLiteral("emojiSearch"));
        field->forceActiveFocus();
        QList<double> perKey;
        bool swapped = false;
        QObject::connect(
            host.window(), &QQuickWindow::frameSwapped, host.window(), [&] { swapped = true; },
            Qt::DirectConnection);
        for (int round = 0; round < rounds; ++round) {
            for (const QString &query : keystrokes) {
                // Events from the previous key are handled first, so a frame left over from it
                // does not count for this one.
                QCoreApplication::processEvents();
                swapped = false;
                QElapsedTimer timer;
                timer.start();
                // The text property is set directly instead of sending key events; requestUpdate
                // ensures a frame follows even if the change schedules none. A 5 s timeout still
                // appends its time.
                field->setProperty("text", query);
                host.window()->requestUpdate();
                if (!QTest::qWaitFor([&] { return swapped; }, 5000))
                    out << "no frame within 5 s after typing\n";
                perKey.append(double(timer.nsecsElapsed()) / 1e6);
            }
        }
        // Median and worst over rounds × 10 keystrokes.
        std::sort(perKey.begin(), perKey.end());
        out << "emoji search, keystroke to frame  median "
            << QString::number(perKey[perKey.size() / 2], 'f', 2) << " ms, worst "
            << QString::number(perKey.last(), 'f', 2) << " ms\n";
    }
    return 0;
}
