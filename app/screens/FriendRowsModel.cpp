/*
 * Flattens the friends and the two request lists into one list of display rows. The three static
 * builders shape each row. setLists rebuilds the whole list and resets the model only when the
 * result differs. data() serves each field under its role.
 */
#include "screens/FriendRowsModel.h"

namespace plimzet {

FriendRowsModel::FriendRowsModel(QObject *parent) : QAbstractListModel(parent) {}

FriendRowsModel::Row FriendRowsModel::friendRow(const Friend &person) {
    // For a friend row the row id and the person id are the same user id.
    return {Kind::Friend,
            person.id,
            person.display_name,
            QStringLiteral("@") + person.handle,
            person.avatar_url.value_or(QString()),
            person.id};
}

namespace {

FriendRowsModel::Row requestRow(FriendRowsModel::Kind kind, const FriendRequest &request,
                                const QString &otherId, const std::optional<PublicProfile> &other) {
    // Starts with the placeholder texts. If the other side's profile is present, its name and
    // avatar replace them and its handle is appended after the "@".
    FriendRowsModel::Row row{kind,      request.id, QStringLiteral("Someone"), QStringLiteral("@"),
                             QString(), otherId};
    if (other) {
        row.title = other->display_name;
        row.subtitle += other->handle;
        row.avatarUrl = other->avatar_url.value_or(QString());
    }
    return row;
}

} // namespace

FriendRowsModel::Row FriendRowsModel::incomingRow(const FriendRequest &request) {
    return requestRow(Kind::Incoming, request, request.from_user, request.from_profile);
}

FriendRowsModel::Row FriendRowsModel::outgoingRow(const FriendRequest &request) {
    Row row = requestRow(Kind::Outgoing, request, request.to_user, request.to_profile);
    // An outgoing request's subtitle becomes, for example, "@sam · pending", or "@ · pending" when
    // the profile is missing.
    row.subtitle += QStringLiteral(" · pending");
    return row;
}

// The lists are replaced whole after every refresh; an unchanged list keeps the view's rows (and
// the highlight under the pointer) as they are.
void FriendRowsModel::setLists(const QList<Friend> &friends, const QList<FriendRequest> &incoming,
                               const QList<FriendRequest> &outgoing) {
    // The new rows are built first, so they can be compared with the current ones before any
    // reset.
    QList<Row> rows;
    rows.reserve(friends.size() + incoming.size() + outgoing.size());
    for (const Friend &person : friends)
        rows.append(friendRow(person));
    for (const FriendRequest &request : incoming)
        rows.append(incomingRow(request));
    for (const FriendRequest &request : outgoing)
        rows.append(outgoingRow(request));
    // Row equality compares every field, so any changed text, avatar or order triggers a reset.
    if (rows == m_rows)
        return;
    // Measured before the move, since m_rows is about to be replaced.
    const bool countChanges = rows.size() != m_rows.size();
    beginResetModel();
    m_rows = std::move(rows);
    endResetModel();
    if (countChanges)
        emit countChanged();
}

int FriendRowsModel::rowCount(const QModelIndex &parent) const {
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant FriendRowsModel::data(const QModelIndex &index, int role) const {
    if (!index.isValid() || index.row() >= m_rows.size())
        return {};
    const Row &row = m_rows[index.row()];
    switch (role) {
    case KindRole:
        // Kind is exposed as a lower-case string that QML can compare.
        switch (row.kind) {
        case Kind::Friend:
            return QStringLiteral("friend");
        case Kind::Incoming:
            return QStringLiteral("incoming");
        case Kind::Outgoing:
            return QStringLiteral("outgoing");
        }
        // Reached only for a Kind value outside the three listed.
        return {};
    case RowIdRole:
        return row.id;
    case TitleRole:
        return row.title;
    case SubtitleRole:
        return row.subtitle;
    case AvatarUrlRole:
        return row.avatarUrl;
    case PersonIdRole:
        return row.personId;
    default:
        return {};
    }
}

QHash<int, QByteArray> FriendRowsModel::roleNames() const {
    return {{KindRole, "kind"},         {RowIdRole, "rowId"},         {TitleRole, "title"},
            {SubtitleRole, "subtitle"}, {AvatarUrlRole, "avatarUrl"}, {PersonIdRole, "personId"}};
}

} // namespace plimzet
