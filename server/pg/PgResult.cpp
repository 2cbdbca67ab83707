/*
 * Read-only accessors over the public fields that PgConnection fills; counts come from the list
 * sizes, out-of-range column names and types come back empty or zero, while cell accessors use
 * at(), so row and column must be in range.
 */
#include "PgResult.h"

namespace plimzet::server {

using namespace Qt::Literals::StringLiterals;

int PgResult::rowCount() const {
    return static_cast<int>(rows.size());
}

int PgResult::columnCount() const {
    return static_cast<int>(names.size());
}

QString PgResult::columnName(int column) const {
    return names.value(column);
}

unsigned PgResult::columnType(int column) const {
    return types.value(column);
}

bool PgResult::isNull(int row, int column) const {
    return !rows.at(row).at(column).has_value();
}

// A NULL cell and an empty string both come back empty here; isNull or optionalValue tells them
// apart.
QByteArray PgResult::value(int row, int column) const {
    return rows.at(row).at(column).value_or(QByteArray());
}

std::optional<QByteArray> PgResult::optionalValue(int row, int column) const {
    return rows.at(row).at(column);
}

qint64 PgResult::affectedRows() const {
    return affected;
}

} // namespace plimzet::server
