#pragma once

#include "records/Friend.h"
#include "records/FriendRequest.h"
#include "screens/FriendRowsModel.h"

#include <QCoroTask>
#include <QObject>
#include <QQmlEngine>
#include <functional>
#include <optional>

// The friends screen's logic over the friends and requests it is given (the app state's lists):
// which of its three modes shows (removal confirmation, add form, main list), the add form
// (reading an e-mail address or a handle, busy flag, error, the success line cleared after
// `successClearMs`), accept and cancel with their shared row error, and removal after a
// confirmation, and a failed load as an error with "Try again". After every change that succeeds
// (and for "Try again") it emits refreshRequested(); whoever owns the lists reloads them. Results arriving
// after the screen is gone are dropped.
namespace plimzet {

class FriendsViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QList<Friend> friends READ friends WRITE setFriends NOTIFY listsChanged)
    Q_PROPERTY(QList<FriendRequest> incoming READ incoming WRITE setIncoming NOTIFY listsChanged)
    Q_PROPERTY(QList<FriendRequest> outgoing READ outgoing WRITE setOutgoing NOTIFY listsChanged)
    Q_PROPERTY(bool friendsLoaded READ friendsLoaded WRITE setFriendsLoaded NOTIFY listsChanged)
    Q_PROPERTY(QString friendsError READ friendsError WRITE setFriendsError NOTIFY listsChanged)
    Q_PROPERTY(plimzet::FriendRowsModel *rows READ rows CONSTANT)
    Q_PROPERTY(bool hasAny READ hasAny NOTIFY listsChanged)
    Q_PROPERTY(bool showLoading READ showLoading NOTIFY listsChanged)
    Q_PROPERTY(bool showPrompt READ showPrompt NOTIFY listsChanged)
    Q_PROPERTY(bool showAddFirst READ showAddFirst NOTIFY listsChanged)
    Q_PROPERTY(bool showLoadError READ showLoadError NOTIFY listsChanged)
    Q_PROPERTY(bool addOpen READ addOpen WRITE setAddOpen NOTIFY addOpenChanged)
    Q_PROPERTY(QString mode READ mode NOTIFY modeChanged)
    Q_PROPERTY(QString addQuery READ addQuery WRITE setAddQuery NOTIFY addQueryChanged)
    Q_PROPERTY(QString addError READ addError NOTIFY addErrorChanged)
    Q_PROPERTY(QString addSuccess READ addSuccess NOTIFY addSuccessChanged)
    Q_PROPERTY(bool sending READ sending NOTIFY sendingChanged)
    Q_PROPERTY(QString requestLabel READ requestLabel NOTIFY sendingChanged)
    Q_PROPERTY(bool canRequest READ canRequest NOTIFY canRequestChanged)
    Q_PROPERTY(QString removeHandle READ removeHandle NOTIFY modeChanged)
    Q_PROPERTY(bool removing READ removing NOTIFY removingChanged)
    Q_PROPERTY(QString removeLabel READ removeLabel NOTIFY removingChanged)
    Q_PROPERTY(QString rowError READ rowError NOTIFY rowErrorChanged)
    Q_PROPERTY(QString hoveredId READ hoveredId NOTIFY hoveredIdChanged)
    Q_PROPERTY(int successClearMs READ successClearMs WRITE setSuccessClearMs NOTIFY successClearMsChanged)

public:
    // The backend calls the screen makes; the defaults are the friends service's.
    struct Actions {
        std::function<QCoro::Task<void>(QString requestId)> accept;
        std::function<QCoro::Task<void>(QString requestId)> cancel;
        std::function<QCoro::Task<void>(QString otherUserId)> remove;
        std::function<QCoro::Task<void>(std::optional<QString> email, std::optional<QString> handle)> request;
    };

    explicit FriendsViewModel(QObject *parent = nullptr);

    void setActions(Actions actions) { m_actions = std::move(actions); }

    QList<Friend> friends() const { return m_friends; }
    void setFriends(const QList<Friend> &friends);
    QList<FriendRequest> incoming() const { return m_incoming; }
    void setIncoming(const QList<FriendRequest> &incoming);
    QList<FriendRequest> outgoing() const { return m_outgoing; }
    void setOutgoing(const QList<FriendRequest> &outgoing);
    bool friendsLoaded() const { return m_friendsLoaded; }
    void setFriendsLoaded(bool loaded);
    // The message of the last failed load, empty when the last load succeeded.
    QString friendsError() const { return m_friendsError; }
    void setFriendsError(const QString &message);
    FriendRowsModel *rows() { return &m_rows; }

    bool hasAny() const;
    bool showLoading() const { return !m_friendsLoaded && m_friends.isEmpty(); }
    bool showPrompt() const { return !m_friends.isEmpty(); }
    // A load that failed is not an empty list: it shows as an error with a way to try again.
    bool showAddFirst() const { return m_friendsLoaded && !hasAny() && m_friendsError.isEmpty(); }
    bool showLoadError() const { return !m_friendsError.isEmpty(); }

    bool addOpen() const { return m_addOpen; }
    void setAddOpen(bool open);
    // "remove", "add" or "list", in that order of precedence.
    QString mode() const;

    QString addQuery() const { return m_addQuery; }
    void setAddQuery(const QString &query);
    QString addError() const { return m_addError; }
    QString addSuccess() const { return m_addSuccess; }
    bool sending() const { return m_sending; }
    QString requestLabel() const;
    bool canRequest() const;

    QString removeHandle() const { return m_removeTarget ? m_removeTarget->handle : QString(); }
    bool removing() const { return m_removing; }
    QString removeLabel() const;
    QString rowError() const { return m_rowError; }
    QString hoveredId() const { return m_hoveredId; }
    int successClearMs() const { return m_successClearMs; }
    void setSuccessClearMs(int ms);

    // The pointer entered or left a friend row. Leaving clears the highlight only when it is
    // still this row's, so a row entered in between keeps it.
    Q_INVOKABLE void hoverEnter(const QString &friendId);
    Q_INVOKABLE void hoverLeave(const QString &friendId);

    Q_INVOKABLE void selectFriend(const QString &friendId);
    Q_INVOKABLE void viewHistory(const QString &friendId);
    Q_INVOKABLE void accept(const QString &requestId);
    Q_INVOKABLE void cancel(const QString &requestId);
    Q_INVOKABLE void askRemove(const QString &friendId);
    Q_INVOKABLE void cancelRemove();
    Q_INVOKABLE void confirmRemove();
    Q_INVOKABLE void submitAdd();
    Q_INVOKABLE void closeAddForm();
    // The error's "Try again": asks for the lists again.
    Q_INVOKABLE void retryLoad() { emit refreshRequested(); }

signals:
    void listsChanged();
    void addOpenChanged();
    void modeChanged();
    void addQueryChanged();
    void addErrorChanged();
    void addSuccessChanged();
    void sendingChanged();
    void canRequestChanged();
    void removingChanged();
    void rowErrorChanged();
    void hoveredIdChanged();
    void successClearMsChanged();
    // A change succeeded: the friends and requests should be reloaded.
    void refreshRequested();
    // A friend row was clicked (open the send screen), or its clock (open the history with them).
    void friendSelected(const Friend &person);
    void historyRequested(const Friend &person);

private:
    std::optional<Friend> friendById(const QString &id) const;
    QCoro::Task<void> runRowAction(std::function<QCoro::Task<void>(QString)> action, QString id);
    QCoro::Task<void> runRemove(Friend person);
    QCoro::Task<void> runRequest(std::optional<QString> email, std::optional<QString> handle);
    void listsUpdated();
    void setRemoveTarget(std::optional<Friend> person);
    void setAddError(const QString &text);
    void setAddSuccess(const QString &text);
    void setSending(bool sending);
    void setRemoving(bool removing);
    void setRowError(const QString &text);

    Actions m_actions;
    QList<Friend> m_friends;
    QList<FriendRequest> m_incoming;
    QList<FriendRequest> m_outgoing;
    bool m_friendsLoaded = false;
    QString m_friendsError;
    FriendRowsModel m_rows;
    bool m_addOpen = false;
    QString m_addQuery;
    QString m_addError;
    QString m_addSuccess;
    bool m_sending = false;
    std::optional<Friend> m_removeTarget;
    bool m_removing = false;
    QString m_rowError;
    QString m_hoveredId;
    int m_successClearMs = 2000;
};

} // namespace plimzet
