#pragma once

#include "records/Friend.h"
#include "records/FriendRequest.h"

#include <QAbstractListModel>
#include <QList>
#include <QQmlEngine>

// The friends screen's one scrolling list: a row per friend, then per incoming request, then per
// outgoing request, each list in the order given, with the texts each row shows. A request whose
// other side's profile is missing reads "Someone" and a bare "@".
namespace plimzet {

class FriendRowsModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("owned by FriendsViewModel")
    Q_PROPERTY(int count READ rowCount NOTIFY countChanged)

public:
    enum class Kind { Friend, Incoming, Outgoing };
    enum Role {
        KindRole = Qt::UserRole + 1,
        RowIdRole,
        TitleRole,
        SubtitleRole,
        AvatarUrlRole,
        PersonIdRole
    };

    struct Row {
        Kind kind;
        QString id;
        QString title;
        QString subtitle;
        QString avatarUrl;
        // The other person's user id (the row id of a request row is the request's).
        QString personId;
        bool operator==(const Row &) const = default;
    };

    explicit FriendRowsModel(QObject *parent = nullptr);

    void setLists(const QList<Friend> &friends, const QList<FriendRequest> &incoming,
                  const QList<FriendRequest> &outgoing);
    const QList<Row> &rows() const { return m_rows; }

    static Row friendRow(const Friend &person);
    static Row incomingRow(const FriendRequest &request);
    static Row outgoingRow(const FriendRequest &request);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

signals:
    void countChanged();

private:
    QList<Row> m_rows;
};

} // namespace plimzet
