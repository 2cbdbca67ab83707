/*
 * Puts one QML screen into a real window for the screen tests and drives it as a user would. The
 * constructor wraps the given declaration in a host window whose height follows the screen, names
 * the screen "screen", and waits until the window is exposed; the destructor deletes that window.
 * Lookups walk the window's item tree and skip hidden or fully transparent items. Hover, click and
 * typing move the cursor and send events through the window. Each of them ends with settle, so
 * bindings and layouts have caught up before the test reads anything.
 */
#include "ScreenHost.h"

#include "VisibleItems.h"

#include <QCursor>
#include <QQmlComponent>
#include <QQmlEngineExtensionPlugin>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QTest>
#include <stdexcept>

// Imports the statically linked plugin that provides the screens' QML module imported below.
Q_IMPORT_QML_PLUGIN(Plimzet_ScreensPlugin)

ScreenHost::ScreenHost(const QString &declaration) {
    // The screens' module is found under this resource path.
    m_engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    // The screen's id, object name, position and width are spliced in right after the first brace,
    // so the declaration must start with its type and a brace. The window is the screen's implicit
    // height plus 18, and never less than 40: a screen 100 high gives a window 118 high, one 10
    // high gives 40.
    const QString source =
        QStringLiteral(R"(
import QtQuick
import QtQuick.Window
import QtQuick.Layouts
import Plimzet.Screens

Window {
    width: 320
    height: Math.max(40, Math.ceil(frame.implicitHeight))
    color: Theme.background
    visible: true
    flags: Qt.FramelessWindowHint

    Item {
        id: frame
        width: 320
        implicitHeight: content.implicitHeight + 18
        %1
    }
}
)")
            .arg(QString(declaration)
                     .insert(
                         int(declaration.indexOf(u'{')) + 1,
                         QStringLiteral(" id: content; objectName: \"screen\"; x: 12; y: 6; width: 296; ")));
    QQmlComponent component(&m_engine);
    component.setData(source.toUtf8(), QUrl(QStringLiteral("qrc:/screens-host/Host.qml")));
    QObject *created = component.create();
    // Invalid QML makes create return null, and the engine's message is thrown so the test fails
    // with it.
    if (!created)
        throw std::runtime_error(component.errorString().toStdString());
    m_window = qobject_cast<QQuickWindow *>(created);
    // Found by the object name spliced in above.
    m_screen = m_window->findChild<QQuickItem *>(QStringLiteral("screen"));
    if (!m_screen)
        throw std::runtime_error("the host holds no screen");
    m_window->setPosition(40, 40);
    m_window->requestActivate();
    // Rendering, grabbing and input need the window on screen, so construction fails if it never
    // appears.
    if (!QTest::qWaitForWindowExposed(m_window))
        throw std::runtime_error("the screen's window was not shown");
    settle();
}

ScreenHost::~ScreenHost() {
    delete m_window;
}

QObject *ScreenHost::viewModel() const {
    // Null when the screen has no viewModel property or it holds no object.
    return m_screen->property("viewModel").value<QObject *>();
}

// Waiting first lets timers and queued work run; polishing then has the screen's layouts redone
// before events are processed once more.
void ScreenHost::settle(int ms) {
    QTest::qWait(ms);
    m_screen->polish();
    QCoreApplication::processEvents();
}

// Settles first so the picture shows the latest state.
QImage ScreenHost::grab() {
    settle();
    return m_window->grabWindow();
}

// A single hidden or fully transparent ancestor is enough to hide the item.
bool effectivelyVisible(const QQuickItem *item) {
    for (; item; item = item->parentItem()) {
        if (!item->isVisible() || item->opacity() <= 0.0)
            return false;
    }
    return true;
}

namespace {

void collectTexts(const QQuickItem *item, QStringList &out) {
    // Returning here skips the hidden item's whole subtree.
    if (!item->isVisible() || item->opacity() <= 0.0)
        return;
    if (item->inherits("QQuickText") || item->inherits("QQuickTextInput") ||
        item->inherits("plimzet::EmojiLabel")) {
        const QString text = item->property("text").toString();
        if (!text.isEmpty()) {
            // Styled texts are compared as they read.
            QString plain = text;
            // Tags are stripped, then the two escapes are undone with &amp; last, so an escaped
            // "&amp;lt;" becomes "&lt;" rather than "<".
            plain.remove(QRegularExpression(QStringLiteral("<[^>]*>")));
            plain.replace(QStringLiteral("&lt;"), QStringLiteral("<"))
                .replace(QStringLiteral("&amp;"), QStringLiteral("&"));
            out.append(plain);
        }
    }
    for (const QQuickItem *child : item->childItems())
        collectTexts(child, out);
}

} // namespace

QStringList ScreenHost::visibleTexts() const {
    QStringList out;
    collectTexts(m_window->contentItem(), out);
    return out;
}

QQuickItem *ScreenHost::find(const QString &objectName) const {
    return findVisibleItem(m_window->contentItem(), [&](QQuickItem *item) {
        return item->objectName() == objectName && effectivelyVisible(item);
    });
}

QQuickItem *ScreenHost::button(const QString &label) const {
    return findVisibleItem(m_window->contentItem(), [&](QQuickItem *item) {
        // Any item with a clicked() signal and matching text counts as a button.
        return item->metaObject()->inherits(&QObject::staticMetaObject) &&
               item->metaObject()->indexOfSignal("clicked()") >= 0 &&
               item->property("text").toString() == label;
    });
}

QPointF ScreenHost::scenePoint(QQuickItem *item, QPointF offset) const {
    if (!item)
        throw std::runtime_error("no such item");
    // A negative x in the offset means the item's centre, so a 100 by 40 item is hit at 50, 20; a
    // null item, as find returns for an absent name, throws.
    const QPointF local = offset.x() < 0 ? QPointF(item->width() / 2, item->height() / 2) : offset;
    return item->mapToScene(local);
}

// The real pointer is moved too: under X the server's own enter and leave events would otherwise
// follow the pointer where it really is and undo the hover.
void ScreenHost::hover(QQuickItem *item, QPointF offset) {
    const QPoint at = scenePoint(item, offset).toPoint();
    QCursor::setPos(m_window->screen(), m_window->mapToGlobal(at));
    QTest::mouseMove(m_window, at);
    settle();
}

void ScreenHost::click(QQuickItem *item, QPointF offset) {
    const QPoint at = scenePoint(item, offset).toPoint();
    QCursor::setPos(m_window->screen(), m_window->mapToGlobal(at));
    QTest::mouseMove(m_window, at);
    // The pointer is moved onto the item before the press, as with a real mouse.
    QTest::mouseClick(m_window, Qt::LeftButton, Qt::NoModifier, at);
    settle();
}

void ScreenHost::typeInto(QQuickItem *field, const QString &text) {
    click(field);
    // Focus is forced in case the click did not give it, and selectAll makes the typed text
    // replace whatever the field held.
    field->forceActiveFocus();
    QMetaObject::invokeMethod(field, "selectAll");
    // One key event per character as a keyboard would send it; characters beyond the basic
    // plane travel whole.
    const QList<uint> codePoints = text.toUcs4();
    // Each event carries one code point's text with no key code, so the field inserts exactly that
    // text.
    for (uint codePoint : codePoints) {
        const char32_t c = codePoint;
        QTest::sendKeyEvent(QTest::Click, m_window, Qt::Key_unknown, QString::fromUcs4(&c, 1),
                            Qt::NoModifier);
    }
    settle();
}

void ScreenHost::pressReturn() {
    // Settles so whatever Return triggered has run before the test checks.
    QTest::keyClick(m_window, Qt::Key_Return);
    settle();
}
