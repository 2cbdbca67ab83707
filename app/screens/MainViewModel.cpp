/*
 * The navigation state is one tab, two optional friends and three flags. Every getter derives from
 * them on demand, and every transition emits the single changed signal that all properties share.
 * content picks the first open layer in the order of its enum, so opening delete-account over a
 * send screen hides that screen without clearing it.
 */
#include "screens/MainViewModel.h"

namespace plimzet {

MainViewModel::MainViewModel(QObject *parent) : QObject(parent) {}

MainViewModel::Content MainViewModel::content() const {
    if (m_deleteAccountOpen)
        return Content::DeleteAccount;
    if (m_changeHandleOpen)
        return Content::ChangeHandle;
    if (m_selectedFriend)
        return Content::Send;
    if (m_tab == Tab::History)
        return Content::History;
    return Content::Friends;
}

QVariant MainViewModel::selectedFriendValue() const {
    // No friend becomes an invalid QVariant rather than an empty Friend.
    return m_selectedFriend ? QVariant::fromValue(*m_selectedFriend) : QVariant();
}

QVariant MainViewModel::historyFilterValue() const {
    return m_historyFilter ? QVariant::fromValue(*m_historyFilter) : QVariant();
}

void MainViewModel::setAddOpen(bool open) {
    // Only this setter skips unchanged values; the transitions below always emit.
    if (open == m_addOpen)
        return;
    m_addOpen = open;
    emit changed();
}

bool MainViewModel::onFriends() const {
    return m_tab == Tab::Friends && !m_selectedFriend && !m_changeHandleOpen && !m_deleteAccountOpen;
}

QString MainViewModel::title() const {
    // The confirmation asks its own question; the header keeps quiet over it.
    if (m_selectedFriend || m_deleteAccountOpen)
        return QString();
    // On the history tab with the change-handle form open, the title falls through to "Friends".
    if (m_tab == Tab::History && !m_changeHandleOpen)
        return QStringLiteral("History");
    return QStringLiteral("Friends");
}

void MainViewModel::selectFriend(const Friend &person) {
    m_selectedFriend = person;
    emit changed();
}

void MainViewModel::closeSend() {
    m_selectedFriend.reset();
    emit changed();
}

void MainViewModel::viewHistory(const Friend &person) {
    m_historyFilter = person;
    // Switches the tab but keeps any selected friend, so content still shows Send while one is
    // set.
    m_tab = Tab::History;
    emit changed();
}

void MainViewModel::historyBack() {
    m_historyFilter.reset();
    m_tab = Tab::Friends;
    emit changed();
}

void MainViewModel::openHistory() {
    m_historyFilter.reset();
    m_selectedFriend.reset();
    m_changeHandleOpen = false;
    m_deleteAccountOpen = false;
    m_tab = Tab::History;
    emit changed();
}

void MainViewModel::openFriends() {
    m_historyFilter.reset();
    m_selectedFriend.reset();
    m_changeHandleOpen = false;
    m_deleteAccountOpen = false;
    // Only openFriends closes the add form; openHistory leaves addOpen as it was.
    m_addOpen = false;
    m_tab = Tab::Friends;
    emit changed();
}

void MainViewModel::openChangeHandle() {
    m_changeHandleOpen = true;
    // Opening change-handle closes the delete confirmation. Opening delete-account leaves this
    // flag set, but content shows the confirmation first.
    m_deleteAccountOpen = false;
    emit changed();
}

void MainViewModel::closeChangeHandle() {
    m_changeHandleOpen = false;
    emit changed();
}

void MainViewModel::openDeleteAccount() {
    m_deleteAccountOpen = true;
    emit changed();
}

void MainViewModel::closeDeleteAccount() {
    m_deleteAccountOpen = false;
    emit changed();
}

} // namespace plimzet
