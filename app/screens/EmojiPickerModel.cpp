/*
 * Exposes the emoji table's search hits as a single-role list model for the picker grid, holding
 * only indices into the table.
 */
#include "screens/EmojiPickerModel.h"

#include "screens/EmojiTable.h"

namespace plimzet {

EmojiPickerModel::EmojiPickerModel(QObject *parent)
    : QAbstractListModel(parent), m_rows(EmojiTable::search(QString())) {}

void EmojiPickerModel::setQuery(const QString &query) {
    if (query == m_query)
        return;
    m_query = query;
    QList<int> rows = EmojiTable::search(query);
    const bool countChanges = rows.size() != m_rows.size();
    // Skips the reset when another query gives the same hits. For example, "cak" and "cake" both
    // list only the two cake emoji.
    if (rows != m_rows) {
        beginResetModel();
        m_rows = std::move(rows);
        endResetModel();
    }
    emit queryChanged();
    // countChanged fires only when the length differs, not when equal-length results swap entries.
    if (countChanges)
        emit countChanged();
}

int EmojiPickerModel::rowCount(const QModelIndex &parent) const {
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant EmojiPickerModel::data(const QModelIndex &index, int role) const {
    if (!index.isValid() || index.row() >= m_rows.size() || role != CharacterRole)
        return {};
    // Maps the row to its table index and answers the character.
    return EmojiTable::all()[m_rows[index.row()]].character;
}

QHash<int, QByteArray> EmojiPickerModel::roleNames() const {
    return {{CharacterRole, "character"}};
}

QStringList EmojiPickerModel::characters() const {
    QStringList out;
    for (int row : m_rows)
        out.append(EmojiTable::all()[row].character);
    return out;
}

} // namespace plimzet
