/*
 * Holds the friends screen's state as Qt properties: the three lists set from outside, the add
 * form, the removal confirmation, one row error shared by accept and cancel, and the hovered row.
 * Any list setter that sees a change rebuilds the row model through listsUpdated. Backend calls go
 * through the replaceable m_actions table. Each one runs as a coroutine started by startTask,
 * keeps a QPointer to the view model, and returns early if the view model was destroyed while it
 * waited. Success emits refreshRequested and leaves the lists alone until the owner sets new ones;
 * failure shows up as addError or rowError.
 */
#include "screens/FriendsViewModel.h"

#include "async/StartTask.h"
#include "backend/FriendsService.h"
#include "records/FriendAddress.h"
#include "records/HandleRule.h"
#include "screens/ErrorText.h"

#include <QPointer>
#include <QTimer>

namespace plimzet {

// Each action defaults to the matching FriendsService call. setActions replaces the whole table,
// so every later call goes to the new functions.
FriendsViewModel::FriendsViewModel(QObject *parent)
    : QObject(parent),
      m_actions{
          .accept = [](QString id) { return FriendsService::acceptFriendRequest(std::move(id)); },
          .cancel = [](QString id) { return FriendsService::cancelFriendRequest(std::move(id)); },
          .remove = [](QString id) { return FriendsService::removeFriend(std::move(id)); },
          .request =
              [](std::optional<QString> email, std::optional<QString> handle) {
                  return FriendsService::sendFriendRequest(std::move(email), std::move(handle));
              },
      } {}

void FriendsViewModel::setFriends(const QList<Friend> &friends) {
    // Equal lists return without a signal, so reassigning the same data does not rebuild rows or
    // notify QML.
    if (friends == m_friends)
        return;
    m_friends = friends;
    listsUpdated();
}

void FriendsViewModel::setIncoming(const QList<FriendRequest> &incoming) {
    if (incoming == m_incoming)
        return;
    m_incoming = incoming;
    listsUpdated();
}

void FriendsViewModel::setOutgoing(const QList<FriendRequest> &outgoing) {
    if (outgoing == m_outgoing)
        return;
    m_outgoing = outgoing;
    listsUpdated();
}

void FriendsViewModel::setFriendsLoaded(bool loaded) {
    if (loaded == m_friendsLoaded)
        return;
    m_friendsLoaded = loaded;
    // The loaded flag and the error only feed the show* properties, which all notify on
    // listsChanged, so the rows are not rebuilt here.
    emit listsChanged();
}

void FriendsViewModel::setFriendsError(const QString &message) {
    if (message == m_friendsError)
        return;
    m_friendsError = message;
    emit listsChanged();
}

void FriendsViewModel::listsUpdated() {
    // The rows are rebuilt from all three lists whenever any one of them changes.
    m_rows.setLists(m_friends, m_incoming, m_outgoing);
    // A friend who has gone from the list (removed elsewhere) cannot stay highlighted.
    if (!m_hoveredId.isEmpty() && !friendById(m_hoveredId)) {
        m_hoveredId.clear();
        emit hoveredIdChanged();
    }
    emit listsChanged();
}

bool FriendsViewModel::hasAny() const {
    return !m_friends.isEmpty() || !m_incoming.isEmpty() || !m_outgoing.isEmpty();
}

void FriendsViewModel::setAddOpen(bool open) {
    if (open == m_addOpen)
        return;
    m_addOpen = open;
    emit addOpenChanged();
    emit modeChanged();
}

QString FriendsViewModel::mode() const {
    if (m_removeTarget)
        return QStringLiteral("remove");
    if (m_addOpen)
        return QStringLiteral("add");
    return QStringLiteral("list");
}

void FriendsViewModel::setAddQuery(const QString &query) {
    if (query == m_addQuery)
        return;
    // canRequest depends on the query, so it is sampled before and after and canRequestChanged
    // fires only on a flip. Typing "a" into an empty field flips it to true; going from "a" to
    // "ab" does not.
    const bool could = canRequest();
    m_addQuery = query;
    emit addQueryChanged();
    if (could != canRequest())
        emit canRequestChanged();
}

QString FriendsViewModel::requestLabel() const {
    return m_sending ? QStringLiteral("Sending…") : QStringLiteral("Request");
}

bool FriendsViewModel::canRequest() const {
    // A query of only spaces and tabs trims to empty and keeps the button off. Nothing else is
    // checked here; submitAdd still has to parse the query.
    return !m_sending && !HandleRule::trimSpacesAndTabs(m_addQuery).isEmpty();
}

QString FriendsViewModel::removeLabel() const {
    return m_removing ? QStringLiteral("Removing…") : QStringLiteral("Remove");
}

void FriendsViewModel::setSuccessClearMs(int ms) {
    if (ms == m_successClearMs)
        return;
    m_successClearMs = ms;
    emit successClearMsChanged();
}

void FriendsViewModel::hoverEnter(const QString &friendId) {
    if (friendId == m_hoveredId)
        return;
    m_hoveredId = friendId;
    emit hoveredIdChanged();
}

void FriendsViewModel::hoverLeave(const QString &friendId) {
    if (friendId != m_hoveredId)
        return;
    m_hoveredId.clear();
    emit hoveredIdChanged();
}

// Searches only the friends list, so request ids from incoming or outgoing never match. The result
// is a copy that outlives a later list replacement.
std::optional<Friend> FriendsViewModel::friendById(const QString &id) const {
    for (const Friend &person : m_friends) {
        if (person.id == id)
            return person;
    }
    return std::nullopt;
}

void FriendsViewModel::selectFriend(const QString &friendId) {
    // An unknown id, such as a row clicked just after that friend left the list, emits nothing.
    if (const std::optional<Friend> person = friendById(friendId))
        emit friendSelected(*person);
}

void FriendsViewModel::viewHistory(const QString &friendId) {
    if (const std::optional<Friend> person = friendById(friendId))
        emit historyRequested(*person);
}

void FriendsViewModel::accept(const QString &requestId) {
    // The shared row error is cleared before each new row action, so it only ever shows the latest
    // failure.
    setRowError(QString());
    startTask(this, runRowAction(m_actions.accept, requestId));
}

void FriendsViewModel::cancel(const QString &requestId) {
    setRowError(QString());
    startTask(this, runRowAction(m_actions.cancel, requestId));
}

QCoro::Task<void> FriendsViewModel::runRowAction(std::function<QCoro::Task<void>(QString)> action,
                                                 QString id) {
    // The guard is taken before the co_await; after resuming, only the QPointer is checked before
    // any member is touched.
    QPointer<FriendsViewModel> self(this);
    // failureOf yields an empty optional when the call succeeded and the message when it failed.
    const std::optional<QString> failure = co_await failureOf(action(std::move(id)));
    if (!self)
        co_return;
    if (failure)
        setRowError(*failure);
    else
        emit refreshRequested();
}

void FriendsViewModel::askRemove(const QString &friendId) {
    if (const std::optional<Friend> person = friendById(friendId))
        setRemoveTarget(person);
}

void FriendsViewModel::cancelRemove() {
    // While a removal is in flight the confirmation cannot be dismissed, so its target stays until
    // the call settles.
    if (m_removing)
        return;
    setRemoveTarget(std::nullopt);
}

void FriendsViewModel::confirmRemove() {
    // Ignores a confirm with no target, and a second confirm while one is already running.
    if (!m_removeTarget || m_removing)
        return;
    setRowError(QString());
    setRemoving(true);
    // The friend is passed by value, so the coroutine keeps it even if askRemove replaces
    // m_removeTarget meanwhile.
    startTask(this, runRemove(*m_removeTarget));
}

QCoro::Task<void> FriendsViewModel::runRemove(Friend person) {
    QPointer<FriendsViewModel> self(this);
    const std::optional<QString> failure = co_await failureOf(m_actions.remove(person.id));
    if (!self)
        co_return;
    if (failure) {
        // On failure the confirmation stays open, now showing the error, and the Remove button
        // becomes usable again.
        setRowError(*failure);
        setRemoving(false);
        co_return;
    }
    emit refreshRequested();
    // On success the refresh is requested first, then the confirmation closes, and the busy flag
    // drops last.
    setRemoveTarget(std::nullopt);
    setRemoving(false);
}

void FriendsViewModel::submitAdd() {
    setAddError(QString());
    // If the query does not parse, the form stays as it is, no error is set and nothing is sent.
    const std::optional<FriendAddress> address = FriendAddress::fromTyped(m_addQuery);
    if (!address)
        return;
    // setSending also emits canRequestChanged, because canRequest is false while sending.
    setSending(true);
    startTask(this, runRequest(address->email, address->handle));
}

QCoro::Task<void> FriendsViewModel::runRequest(std::optional<QString> email, std::optional<QString> handle) {
    QPointer<FriendsViewModel> self(this);
    const std::optional<QString> failure =
        co_await failureOf(m_actions.request(std::move(email), std::move(handle)));
    if (!self)
        co_return;
    if (failure) {
        setAddError(*failure);
        setSending(false);
        co_return;
    }
    emit refreshRequested();
    setAddSuccess(QStringLiteral("Friend request sent."));
    // Closing the form clears the query and the error but not the success line, which outlives the
    // form until its timer fires.
    closeAddForm();
    // Every success starts its own timer; each clears whatever line shows when it fires.
    QTimer::singleShot(m_successClearMs, this, [this] { setAddSuccess(QString()); });
    setSending(false);
}

void FriendsViewModel::closeAddForm() {
    // The error and the query are cleared before closing; setAddQuery also announces canRequest
    // turning false when the query empties.
    setAddError(QString());
    setAddQuery(QString());
    setAddOpen(false);
}

void FriendsViewModel::setRemoveTarget(std::optional<Friend> person) {
    // The comparison uses Friend's equality, so asking to remove the same friend again emits
    // nothing.
    if (person == m_removeTarget)
        return;
    m_removeTarget = std::move(person);
    emit modeChanged();
}

void FriendsViewModel::setAddError(const QString &text) {
    if (text == m_addError)
        return;
    m_addError = text;
    emit addErrorChanged();
}

void FriendsViewModel::setAddSuccess(const QString &text) {
    if (text == m_addSuccess)
        return;
    m_addSuccess = text;
    emit addSuccessChanged();
}

void FriendsViewModel::setSending(bool sending) {
    if (sending == m_sending)
        return;
    m_sending = sending;
    emit sendingChanged();
    // canRequest reads m_sending, so it is notified together with sending; requestLabel rides on
    // sendingChanged.
    emit canRequestChanged();
}

void FriendsViewModel::setRemoving(bool removing) {
    if (removing == m_removing)
        return;
    m_removing = removing;
    emit removingChanged();
}

void FriendsViewModel::setRowError(const QString &text) {
    if (text == m_rowError)
        return;
    m_rowError = text;
    emit rowErrorChanged();
}

} // namespace plimzet
