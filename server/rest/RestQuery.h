#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace plimzet::server {

// The parsed form of a REST query string, before it is checked against the catalog.

// One entry of `select`: a column (with an optional alias and cast), `*`, or an embedded
// resource reached through a foreign key.
struct SelectItem {
    enum class Kind { Column, Star, Embed };
    Kind kind = Kind::Column;
    QString name;               // column or related table
    QString alias;              // empty when none
    QString cast;               // columns only
    QString hint;               // embeds: foreign-key constraint name or column
    bool inner = false;         // embeds: `!inner`, the parent row needs a related row
    QList<SelectItem> children; // embeds: the embedded select list

    QString key() const { return alias.isEmpty() ? name : alias; }
    bool operator==(const SelectItem &) const = default;
};

// A comparison of one column with values taken from the query string.
struct Filter {
    enum class Op { Eq, Neq, Gt, Gte, Lt, Lte, Like, Ilike, Is, In };
    QString column;
    Op op = Op::Eq;
    QStringList values; // one value, except for `in`; for `is` one of null, true, false, unknown
    bool operator==(const Filter &) const = default;
};

// A tree of filters joined by and/or, each node optionally negated.
struct Condition {
    enum class Kind { Leaf, And, Or };
    Kind kind = Kind::Leaf;
    bool negated = false;
    Filter filter;             // Leaf
    QList<Condition> children; // And, Or
    bool operator==(const Condition &) const = default;
};

struct OrderTerm {
    enum class Nulls { Default, First, Last };
    QString column;
    bool descending = false;
    Nulls nulls = Nulls::Default;
    bool operator==(const OrderTerm &) const = default;
};

// Filters, ordering and paging of one resource: the table itself or one embedded resource.
struct ResourceOptions {
    QList<Condition> conditions; // ANDed
    QList<OrderTerm> order;
    std::optional<qint64> limit;
    std::optional<qint64> offset;
};

struct RestQuery {
    QList<SelectItem> select; // `*` when the query has no select
    bool selectGiven = false;
    QHash<QString, ResourceOptions> options; // by embed path ("" for the table, "a.b" for nested embeds)
    std::optional<QStringList> columns;      // inserts: `columns=`
    std::optional<QStringList> onConflict;   // upserts: `on_conflict=`
};

} // namespace plimzet::server
