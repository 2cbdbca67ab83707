/*
 * Drives the program's panel window in-process the way a user would. It finds visible QML items by
 * objectName, waits until an item is enabled, inside the panel, not clipped and no longer moving,
 * and then clicks or types into it with QTest. Every step returns false on failure and leaves the
 * reason in m_failure through fail(), so the flows for sign-in, friends, sending, do-not-disturb
 * and quitting chain steps with && and stop at the first one that fails. All waiting goes through
 * eventually(), which keeps the event loop running meanwhile.
 */
#include "PanelDriver.h"

#include "CoreTestSupport.h"
#include "Eventually.h"
#include "VisibleItems.h"
#include "core/AppState.h"
#include "platform/UrlOpener.h"
#include "screens/SendViewModel.h"

#include <QDateTime>
#include <QQuickItem>
#include <QTest>

using namespace plimzet;

namespace {

// The item lies inside the panel as it is now (the panel grows to hold an open menu).
bool insidePanel(QQuickWindow &panel, QQuickItem *item) {
    // The item's bounding box is mapped to scene coordinates so that it can be compared with the
    // panel's content item.
    const QRectF box = item->mapRectToScene(item->boundingRect());
    // The height check rejects a box that lies past the window's current bottom while the panel is
    // still growing.
    return panel.contentItem()->boundingRect().contains(box) && panel.height() >= box.bottom();
}

// A click at the item's centre reaches it: the point is inside every clipping ancestor (a list
// that has not grown to its rows yet clips them away).
bool reachable(QQuickItem *item) {
    const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    for (QQuickItem *ancestor = item->parentItem(); ancestor; ancestor = ancestor->parentItem()) {
        // One clipping ancestor that does not contain the centre is enough to reject the item,
        // because the click would land outside what that ancestor shows.
        if (ancestor->clip() && !ancestor->contains(ancestor->mapFromScene(centre)))
            return false;
    }
    // A zero-sized item has nothing to click, even though its centre passed every clip.
    return item->width() > 0 && item->height() > 0;
}

} // namespace

qint64 wallClockMs() {
    // Milliseconds since the epoch: the click time that sendTo returns and m_sendAnswered both use
    // this clock.
    return QDateTime::currentMSecsSinceEpoch();
}

bool PanelDriver::fail(const QString &why) {
    // Returning false lets a caller write "return fail(...)" and keep the reason for its own
    // message.
    m_failure = why;
    return false;
}

QQuickItem *PanelDriver::find(const QString &objectName) const {
    return findVisibleItem(m_program.shell().panel().contentItem(),
                           [&](QQuickItem *item) { return item->objectName() == objectName; });
}

QQuickItem *PanelDriver::findPrefix(const QString &prefix) const {
    return findVisibleItem(m_program.shell().panel().contentItem(),
                           [&](QQuickItem *item) { return item->objectName().startsWith(prefix); });
}

bool PanelDriver::waitFor(const QString &objectName, int timeoutMs) {
    // Only visible items count, because find goes through findVisibleItem.
    if (eventually([&] { return find(objectName) != nullptr; }, timeoutMs))
        return true;
    return fail(objectName + QStringLiteral(" did not appear"));
}

bool PanelDriver::click(const QString &objectName) {
    QQuickWindow &panel = m_program.shell().panel();
    // The panel is shown first because a hidden panel holds no visible item to find.
    if (!panel.isVisible())
        m_program.shell().showPanel();
    QQuickItem *item = nullptr;
    // Clicked once it stands still where a click reaches it (rows and panel settle after they appear).
    QPointF last(-1, -1);
    // Each poll searches for the item afresh, since a row may be rebuilt between polls and a kept
    // pointer could be stale.
    if (!eventually([&] {
            item = find(objectName);
            if (!item || !item->isEnabled() || !panel.isExposed() || !insidePanel(panel, item) ||
                !reachable(item))
                return false;
            const QPointF now = item->mapToScene(QPointF(0, 0));
            // The item counts as still only when its scene position equals the one from the
            // previous poll; last starts at (-1, -1), so one poll alone cannot satisfy this.
            const bool still = now == last;
            last = now;
            return still;
        }))
        return fail(objectName + QStringLiteral(" is not on screen to click"));
    const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    // A scene point is a point in the window for a QQuickWindow, so the centre can be used
    // directly as the click position.
    QTest::mouseClick(&panel, Qt::LeftButton, {}, centre.toPoint());
    return true;
}

bool PanelDriver::typeInto(const QString &objectName, const QString &text) {
    // Unlike click, this does not wait: the callers wait for the field to appear first.
    QQuickItem *field = find(objectName);
    if (!field)
        return fail(objectName + QStringLiteral(" is not on screen to type into"));
    QQuickWindow &panel = m_program.shell().panel();
    field->forceActiveFocus();
    // Select-all and then Backspace clear whatever the field already held, so the text typed next
    // replaces it.
    QMetaObject::invokeMethod(field, "selectAll");
    QTest::keyClick(&panel, Qt::Key_Backspace);
    for (const QChar c : text)
        QTest::sendKeyEvent(QTest::Click, &panel, Qt::Key_unknown, QString(c), Qt::NoModifier);
    return true;
}

bool PanelDriver::signInAndOnboard(const TestAccount &account) {
    std::optional<QUrl> opened;
    // URLs the program opens are captured instead of going to a browser, and the first of them is
    // kept in opened.
    UrlOpener::setForTesting([&](const QUrl &url) {
        opened = url;
        return true;
    });
    m_program.shell().showPanel();
    const bool asked = waitFor(QStringLiteral("googleButton")) && click(QStringLiteral("googleButton")) &&
                       eventually([&] { return opened.has_value(); });
    // The capture is removed before the result is checked, so it ends whether or not the browser
    // was asked.
    UrlOpener::setForTesting({});
    if (!asked)
        return fail(QStringLiteral("the browser was never asked to open: ") + m_failure);
    // followGooglePage plays the sign-in page with the account and returns the address the program
    // is sent back to.
    const QUrl address = followGooglePage(*opened, account.email, account.name);
    // The address goes to the program's delegate, the way the desktop hands a URL to the program.
    m_program.delegate().openUrls({address.toString(QUrl::FullyEncoded)});
    if (!eventually([] { return AppState::shared().phase() == AppState::NeedsOnboarding; }, 30000))
        return fail(QStringLiteral("no onboarding after the sign-in: ") +
                    AppState::shared().signInErrorText());
    m_program.shell().showPanel();
    if (!waitFor(QStringLiteral("onboardingView")) ||
        !typeInto(QStringLiteral("handleField"), account.handle))
        return false;
    // The continue button is enabled only once the handle is accepted, so the wait on its state is
    // the check on the handle.
    if (!eventually([&] {
            QQuickItem *button = find(QStringLiteral("continueButton"));
            return button && button->isEnabled();
        }))
        return fail(QStringLiteral("the handle was never accepted"));
    if (!click(QStringLiteral("continueButton")))
        return false;
    if (!eventually([] { return AppState::shared().phase() == AppState::Ready; }, 30000))
        return fail(QStringLiteral("not ready after onboarding"));
    return waitFor(QStringLiteral("mainView"));
}

bool PanelDriver::openMainScreen() {
    if (!m_program.shell().panel().isVisible())
        m_program.shell().showPanel();
    return waitFor(QStringLiteral("mainView"));
}

bool PanelDriver::requestFriend(const QString &handle) {
    if (!openMainScreen())
        return false;
    // The add form is opened only when it is not already showing, so a second request reuses the
    // open form.
    if (!find(QStringLiteral("addForm")) && !click(QStringLiteral("addButton")))
        return false;
    if (!waitFor(QStringLiteral("addField")) ||
        !typeInto(QStringLiteral("addField"), QStringLiteral("@") + handle))
        return false;
    // After the click, either addSuccess or addError is expected; when addError shows, its text
    // becomes the failure reason.
    if (!click(QStringLiteral("addRequest")))
        return false;
    if (!eventually([&] { return find(QStringLiteral("addSuccess")) || find(QStringLiteral("addError")); }))
        return fail(QStringLiteral("the request has no outcome"));
    if (QQuickItem *error = find(QStringLiteral("addError")))
        return fail(QStringLiteral("the request failed: ") + error->property("text").toString());
    return true;
}

bool PanelDriver::acceptRequest(const QString &fromUserId) {
    if (!openMainScreen())
        return false;
    // The request row's button is named once the row knows its request.
    const auto acceptButton = [&] {
        QQuickItem *accept = findPrefix(QStringLiteral("accept:"));
        // "accept:" is seven characters, so a longer name means the row has added its request to
        // the name; a bare "accept:" is still ignored.
        return accept && accept->objectName().size() > 7 ? accept : nullptr;
    };
    if (!eventually([&] { return acceptButton() != nullptr; }, 30000))
        return fail(QStringLiteral("no incoming request on the friends screen"));
    // The name is read again here instead of keeping the item, because the row may have been
    // rebuilt since the wait.
    if (!click(acceptButton()->objectName()))
        return false;
    if (waitForFriendRow(fromUserId, 15000))
        return true;
    QQuickItem *error = find(QStringLiteral("rowError"));
    // The failure lists the row's error text, the number of incoming requests and whether the
    // accept button is still there.
    return fail(QStringLiteral("no friend row after accepting (%1); incoming requests: %2, accept button %3")
                    .arg(error ? error->property("text").toString() : QStringLiteral("no error shown"))
                    .arg(plimzet::AppState::shared().incoming().size())
                    .arg(acceptButton() ? QStringLiteral("still there") : QStringLiteral("gone")));
}

void PanelDriver::reopenPanel() {
    // Hiding and then showing the panel makes the program lay it out anew.
    m_program.shell().hidePanel();
    m_program.shell().showPanel();
}

bool PanelDriver::waitForFriendRow(const QString &userId, int timeoutMs) {
    if (!openMainScreen())
        return false;
    return waitFor(QStringLiteral("friend:") + userId, timeoutMs);
}

std::optional<qint64> PanelDriver::sendTo(const QString &userId, std::optional<int> durationIndex) {
    if (!waitForFriendRow(userId) || !click(QStringLiteral("friend:") + userId) ||
        !waitFor(QStringLiteral("sendButton")))
        return std::nullopt;
    QQuickWindow &panel = m_program.shell().panel();
    QQuickItem *button = nullptr;
    if (!eventually([&] {
            button = find(QStringLiteral("sendButton"));
            // Unlike click, this does not wait for the button to stand still.
            return button && button->isEnabled() && panel.isExposed() && insidePanel(panel, button) &&
                   reachable(button);
        })) {
        fail(QStringLiteral("the send button is not there to click"));
        return std::nullopt;
    }
    // The emoji chosen on the send screen is kept in m_sentEmoji when that item is there.
    if (QQuickItem *chosen = find(QStringLiteral("chosenEmoji")))
        m_sentEmoji = chosen->property("text").toString();
    // The view model is a C++ child of the panel's content, and the duration and player are set on
    // it directly.
    SendViewModel *model = panel.contentItem()->findChild<SendViewModel *>();
    if (!model) {
        fail(QStringLiteral("the send screen has no view model"));
        return std::nullopt;
    }
    if (durationIndex)
        model->setDurationIdx(*durationIndex);
    // Without m_ownConfetti the sender's player is replaced by one that does nothing, so only the
    // receiver plays.
    if (!m_ownConfetti)
        model->setPlayer([](const QString &, PlimzetIntensity, PlimzetDuration, PlimzetStyle) {});
    // Reset so that a nonzero m_sendAnswered can only come from this send.
    m_sendAnswered = 0;
    // A successful send plays on the sender's own screens, then reports sent().
    const QMetaObject::Connection answered =
        QObject::connect(model, &SendViewModel::sent, [this] { m_sendAnswered = wallClockMs(); });
    const QPointF centre = button->mapToScene(QPointF(button->width() / 2, button->height() / 2));
    // The time is taken just before the click, and it is what a successful send returns.
    const qint64 clicked = wallClockMs();
    QTest::mouseClick(&panel, Qt::LeftButton, {}, centre.toPoint());
    // A successful send closes the send screen; a failed one shows its error there.
    const bool finished = eventually(
        [&] { return !find(QStringLiteral("sendButton")) || find(QStringLiteral("sendError")); }, 30000);
    // Disconnected so that a later sent() from this model cannot overwrite m_sendAnswered.
    QObject::disconnect(answered);
    if (!finished) {
        fail(QStringLiteral("the send never finished"));
        return std::nullopt;
    }
    if (QQuickItem *error = find(QStringLiteral("sendError"))) {
        fail(QStringLiteral("the send failed: ") + error->property("text").toString());
        // The header is clicked before the failure is reported; whether that click succeeds is
        // ignored.
        click(QStringLiteral("sendHeader"));
        return std::nullopt;
    }
    return clicked;
}

bool PanelDriver::toggleDnd() {
    if (!openMainScreen())
        return false;
    const bool before = AppState::shared().dnd();
    // When the button cannot be clicked, the state from before is returned, so the caller sees
    // do-not-disturb unchanged.
    if (!click(QStringLiteral("dndButton")))
        return before;
    return AppState::shared().dnd();
}

bool PanelDriver::clickQuit() {
    // The quit entry sits in the menu, so the menu is opened and the entry awaited before it is
    // clicked.
    if (!openMainScreen() || !click(QStringLiteral("menuButton")) || !waitFor(QStringLiteral("menuQuit")))
        return false;
    return click(QStringLiteral("menuQuit"));
}
