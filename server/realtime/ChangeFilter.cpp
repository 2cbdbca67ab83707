/*
 * Parses subscription filters of the form column=operator.value, rewrites their values in a
 * canonical text for the column's kind, and tests record values against them. parse fills column,
 * operator and raw values; bind converts those values and records the kind; matches canonicalizes
 * the record's value the same way and compares, so it relies on bind having run. Canonical forms
 * make differently written equal values match, such as 5 and "5.0" on a number column.
 */
#include "ChangeFilter.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QUuid>
#include <QVariant>
#include <compare>

namespace plimzet::server {

using namespace Qt::Literals::StringLiterals;

namespace {

// Operator names are matched exactly and case-sensitively.
const std::pair<QStringView, ChangeFilter::Op> operators[] = {
    {u"eq", ChangeFilter::Op::Eq},   {u"neq", ChangeFilter::Op::Neq}, {u"lt", ChangeFilter::Op::Lt},
    {u"lte", ChangeFilter::Op::Lte}, {u"gt", ChangeFilter::Op::Gt},   {u"gte", ChangeFilter::Op::Gte},
    {u"in", ChangeFilter::Op::In},
};

ChangeFilter::ParseError parseError(const QString &filter, const QString &reason) {
    return ChangeFilter::ParseError(u"Error parsing `filter` params: %1 in `%2`"_s.arg(reason, filter));
}

// Trims, then strips one pair of enclosing quotes; quotes inside the value stay as they are.
QString unquoted(QString value) {
    value = value.trimmed();
    if (value.size() >= 2 && value.startsWith(u'"') && value.endsWith(u'"'))
        return value.mid(1, value.size() - 2);
    return value;
}

// "a, "b,c" ,d" -> a | "b,c" | d: commas inside double quotes belong to the value.
QStringList splitList(const QString &list) {
    QStringList items;
    QString item;
    bool inQuotes = false;
    for (const QChar c : list) {
        if (c == u'"')
            inQuotes = !inQuotes;
        if (c == u',' && !inQuotes) {
            items.append(item);
            item.clear();
        } else {
            item.append(c);
        }
    }
    items.append(item);
    return items;
}

// Integer text is used as it is; other numbers parse as double, and whole values below 9e15 print
// as integers, so "1e3" and "1000.0" both become "1000". The rest keep 17 significant digits.
std::optional<QString> canonicalNumber(const QString &text) {
    bool ok = false;
    const qlonglong integer = text.toLongLong(&ok);
    if (ok)
        return QString::number(integer);
    const double number = text.toDouble(&ok);
    if (!ok)
        return std::nullopt;
    if (number == static_cast<double>(static_cast<qlonglong>(number)) && qAbs(number) < 9.0e15)
        return QString::number(static_cast<qlonglong>(number));
    return QString::number(number, 'g', 17);
}

// The accepted spellings are compared after trimming and lowercasing.
std::optional<QString> canonicalBoolean(const QString &text) {
    const QString lower = text.trimmed().toLower();
    for (const auto *yes : {"t", "true", "y", "yes", "on", "1"})
        if (lower == QLatin1String(yes))
            return u"true"_s;
    for (const auto *no : {"f", "false", "n", "no", "off", "0"})
        if (lower == QLatin1String(no))
            return u"false"_s;
    return std::nullopt;
}

// QUuid::fromString yields the null uuid on failure, so the nil uuid is accepted only when written
// exactly in this form; any valid uuid comes out without braces.
std::optional<QString> canonicalUuid(const QString &text) {
    const QUuid uuid = QUuid::fromString(text);
    if (uuid.isNull() && text != u"00000000-0000-0000-0000-000000000000"_s)
        return std::nullopt;
    return uuid.toString(QUuid::WithoutBraces);
}

std::optional<QString> canonicalText(const QString &text, ChangeFilter::Kind kind) {
    switch (kind) {
    case ChangeFilter::Kind::Number:
        return canonicalNumber(text);
    case ChangeFilter::Kind::Boolean:
        return canonicalBoolean(text);
    case ChangeFilter::Kind::Uuid:
        return canonicalUuid(text);
    case ChangeFilter::Kind::Text:
        break;
    }
    return text;
}

// Numbers compare exactly as integers when both sides parse as one, else as doubles, which is
// unordered for NaN; every other kind compares as case-sensitive strings.
std::partial_ordering compare(const QString &left, const QString &right, ChangeFilter::Kind kind) {
    if (kind == ChangeFilter::Kind::Number) {
        bool leftInteger = false, rightInteger = false;
        const qlonglong a = left.toLongLong(&leftInteger), b = right.toLongLong(&rightInteger);
        if (leftInteger && rightInteger)
            return a <=> b;
        return left.toDouble() <=> right.toDouble();
    }
    return left.compare(right) <=> 0;
}

} // namespace

ChangeFilter::ParseError::ParseError(const QString &message) : std::invalid_argument(message.toStdString()) {}

// The column is everything before the first '=' and the operator everything up to the first
// following '.', so the value may contain dots: "price=gte.10.5" gives price, gte and "10.5". An
// empty column is rejected.
ChangeFilter ChangeFilter::parse(const QString &text) {
    ChangeFilter filter;
    filter.m_text = text;
    const qsizetype equals = text.indexOf(u'=');
    if (equals <= 0)
        throw parseError(text, u"expected <column>=<operator>.<value>"_s);
    filter.m_column = text.left(equals).trimmed();
    const QString rest = text.mid(equals + 1);
    const qsizetype dot = rest.indexOf(u'.');
    if (dot < 0)
        throw parseError(text, u"expected <operator>.<value>"_s);
    const QString op = rest.left(dot);
    const auto known = std::find_if(std::begin(operators), std::end(operators),
                                    [&](const auto &entry) { return entry.first == op; });
    if (known == std::end(operators))
        throw parseError(text, u"unsupported operator `%1`"_s.arg(op));
    filter.m_op = known->second;
    const QString value = rest.mid(dot + 1);
    if (filter.m_op == Op::In) {
        if (!value.startsWith(u'(') || !value.endsWith(u')'))
            throw parseError(text, u"`in` expects a list written (a,b,c)"_s);
        for (const QString &item : splitList(value.mid(1, value.size() - 2)))
            filter.m_values.append(unquoted(item));
    } else {
        filter.m_values.append(unquoted(value));
    }
    return filter;
}

// Any type name not listed falls back to plain text comparison.
ChangeFilter::Kind ChangeFilter::kindOfType(const QString &typeName) {
    static const QStringList numbers = {u"int2"_s,   u"int4"_s,    u"int8"_s, u"float4"_s,
                                        u"float8"_s, u"numeric"_s, u"oid"_s};
    if (numbers.contains(typeName))
        return Kind::Number;
    if (typeName == u"bool")
        return Kind::Boolean;
    if (typeName == u"uuid")
        return Kind::Uuid;
    return Kind::Text;
}

// Brings a record value to the same canonical text bind gave the filter; a true or false on a
// number column fails to convert and so never matches.
std::optional<QString> ChangeFilter::canonical(const QJsonValue &value, Kind kind) {
    switch (value.type()) {
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        return std::nullopt;
    case QJsonValue::String:
        return canonicalText(value.toString(), kind);
    case QJsonValue::Bool:
        if (kind == Kind::Boolean)
            return value.toBool() ? u"true"_s : u"false"_s;
        return canonicalText(value.toBool() ? u"true"_s : u"false"_s, kind);
    case QJsonValue::Double: {
        const QVariant number = value.toVariant();
        if (number.typeId() == QMetaType::LongLong)
            return QString::number(number.toLongLong());
        return canonicalText(QString::number(value.toDouble(), 'g', 17), kind);
    }
    case QJsonValue::Array:
        return canonicalText(QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact)),
                             kind);
    case QJsonValue::Object:
        return canonicalText(
            QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact)), kind);
    }
    return std::nullopt;
}

// Every value is checked before any is replaced, so a throw leaves the filter unbound.
void ChangeFilter::bind(Kind kind) {
    QStringList bound;
    for (const QString &value : std::as_const(m_values)) {
        const std::optional<QString> canonicalValue = canonicalText(value, kind);
        if (!canonicalValue)
            throw parseError(m_text, u"`%1` is not a valid value for column `%2`"_s.arg(value, m_column));
        bound.append(*canonicalValue);
    }
    m_values = bound;
    m_kind = kind;
    // Only the errors of parsing and binding quote the text; a bound filter lives as long as its
    // subscription, so it keeps no copy.
    m_text = QString();
}

// A missing or NULL column matches no operator, not even neq. All operators but in compare against
// the first value only; in compares canonical strings exactly, and neq is false for unordered
// values.
bool ChangeFilter::matches(const QJsonObject &record) const {
    const std::optional<QString> value = canonical(record.value(m_column), m_kind);
    if (!value)
        return false;
    const std::partial_ordering order = compare(*value, m_values.first(), m_kind);
    switch (m_op) {
    case Op::Eq:
        return order == 0;
    case Op::Neq:
        return order != 0 && order != std::partial_ordering::unordered;
    case Op::Lt:
        return order < 0;
    case Op::Lte:
        return order <= 0;
    case Op::Gt:
        return order > 0;
    case Op::Gte:
        return order >= 0;
    case Op::In:
        return m_values.contains(*value);
    }
    return false;
}

} // namespace plimzet::server
