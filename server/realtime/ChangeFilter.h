#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <optional>
#include <stdexcept>

namespace plimzet::server {

// The filter of one postgres_changes subscription: "<column>=<op>.<value>" with op one of eq, neq,
// lt, lte, gt, gte, in (written "in.(a,b,c)"); a value in double quotes is unquoted. Once the
// column's type is known (bind), values compare as that type: numbers numerically, booleans by
// truth value, UUIDs case-insensitively, everything else as exact text.
class ChangeFilter {
public:
    enum class Op { Eq, Neq, Lt, Lte, Gt, Gte, In };
    enum class Kind { Text, Number, Boolean, Uuid };

    class ParseError : public std::invalid_argument {
    public:
        explicit ParseError(const QString &message);
    };

    // Throws ParseError ("Error parsing `filter` params: ...").
    static ChangeFilter parse(const QString &text);
    static Kind kindOfType(const QString &typeName); // pg_type.typname
    // The canonical text of a record value of that kind, as bound values are kept; nullopt for
    // null or a value that cannot be of that kind.
    static std::optional<QString> canonical(const QJsonValue &value, Kind kind);

    // Normalises the values for the column's type; throws ParseError when a value is not of it.
    // Once bound, the filter's text is no longer kept.
    void bind(Kind kind);

    const QString &column() const { return m_column; }
    Op op() const { return m_op; }
    Kind kind() const { return m_kind; }
    const QStringList &values() const { return m_values; } // canonical once bound
    // Whether the record's value of the column passes (null or missing never does).
    bool matches(const QJsonObject &record) const;

private:
    QString m_text;
    QString m_column;
    Op m_op = Op::Eq;
    Kind m_kind = Kind::Text;
    QStringList m_values;
};

} // namespace plimzet::server
