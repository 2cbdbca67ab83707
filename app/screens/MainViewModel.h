#pragma once

#include "records/Friend.h"

#include <QObject>
#include <QQmlEngine>
#include <QString>
#include <QVariant>
#include <optional>

// The main screen's navigation: which list shows (friends or history), the friend whose send
// screen is open, whether the add-friend form, the change-handle form and the delete-account
// confirmation are open, and the friend the history is limited to; from them the title, the
// content screen, and which header actions and menu items show. Every change goes through the
// named transitions below, so the combinations the screen can reach are exactly theirs. A new main
// screen starts on the friends list.
namespace plimzet {

class MainViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(Tab tab READ tab NOTIFY changed)
    Q_PROPERTY(Content content READ content NOTIFY changed)
    Q_PROPERTY(QVariant selectedFriend READ selectedFriendValue NOTIFY changed)
    Q_PROPERTY(QVariant historyFilter READ historyFilterValue NOTIFY changed)
    Q_PROPERTY(bool addOpen READ addOpen WRITE setAddOpen NOTIFY changed)
    Q_PROPERTY(bool changeHandleOpen READ changeHandleOpen NOTIFY changed)
    Q_PROPERTY(bool deleteAccountOpen READ deleteAccountOpen NOTIFY changed)
    Q_PROPERTY(bool onFriends READ onFriends NOTIFY changed)
    Q_PROPERTY(bool showAddButton READ showAddButton NOTIFY changed)
    Q_PROPERTY(bool showHistoryItem READ showHistoryItem NOTIFY changed)
    Q_PROPERTY(bool showDeleteAccountItem READ showDeleteAccountItem NOTIFY changed)
    Q_PROPERTY(QString title READ title NOTIFY changed)

public:
    enum class Tab { Friends, History };
    Q_ENUM(Tab)
    // The content screen under the header, first match: the delete-account confirmation, the
    // change-handle form, the send screen, the history list, the friends list.
    enum class Content { DeleteAccount, ChangeHandle, Send, History, Friends };
    Q_ENUM(Content)

    explicit MainViewModel(QObject *parent = nullptr);

    Tab tab() const { return m_tab; }
    Content content() const;
    const std::optional<Friend> &selectedFriend() const { return m_selectedFriend; }
    QVariant selectedFriendValue() const;
    const std::optional<Friend> &historyFilter() const { return m_historyFilter; }
    QVariant historyFilterValue() const;
    bool addOpen() const { return m_addOpen; }
    void setAddOpen(bool open);
    bool changeHandleOpen() const { return m_changeHandleOpen; }
    bool deleteAccountOpen() const { return m_deleteAccountOpen; }
    bool onFriends() const;
    bool showAddButton() const { return onFriends() && !m_addOpen; }
    // The menu's "History" item shows unless the history list is on screen.
    bool showHistoryItem() const {
        return m_tab != Tab::History || m_changeHandleOpen || m_deleteAccountOpen;
    }
    // "Delete account…" shows unless its confirmation is on screen.
    bool showDeleteAccountItem() const { return !m_deleteAccountOpen; }
    QString title() const;

    // The friends list opened a friend's send screen.
    Q_INVOKABLE void selectFriend(const plimzet::Friend &person);
    // The send screen's back or sent.
    Q_INVOKABLE void closeSend();
    // The friends list asked for the history with one friend.
    Q_INVOKABLE void viewHistory(const plimzet::Friend &person);
    // The history list's back.
    Q_INVOKABLE void historyBack();
    // The menu's "History": the unfiltered history, over whatever showed.
    Q_INVOKABLE void openHistory();
    // Back to the friends list from wherever the frame was (a notification about a friend request
    // was clicked): every screen over it closes.
    Q_INVOKABLE void openFriends();
    // The menu's "Change handle": the form over whatever showed, which shows again after it.
    Q_INVOKABLE void openChangeHandle();
    // The change-handle form's back or done.
    Q_INVOKABLE void closeChangeHandle();
    // The menu's "Delete account…": the confirmation over whatever showed, which shows again when
    // it is cancelled. "History" and "Change handle" close it.
    Q_INVOKABLE void openDeleteAccount();
    // The confirmation's cancel.
    Q_INVOKABLE void closeDeleteAccount();

signals:
    void changed();

private:
    Tab m_tab = Tab::Friends;
    std::optional<Friend> m_selectedFriend;
    bool m_addOpen = false;
    bool m_changeHandleOpen = false;
    bool m_deleteAccountOpen = false;
    std::optional<Friend> m_historyFilter;
};

} // namespace plimzet
