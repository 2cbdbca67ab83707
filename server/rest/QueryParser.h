#pragma once

#include "RestQuery.h"

#include <QList>
#include <utility>

namespace plimzet::server {

// Parses the decoded query parameters of a REST request into a RestQuery, with PostgREST's
// grammar. Any syntax error throws RestError PGRST100 (400); names are not checked here.
namespace QueryParser {

RestQuery parse(const QList<std::pair<QString, QString>> &items);

QList<SelectItem> parseSelect(const QString &text);
// `<column>=<value>` where value is `[not.]<op>.<operand>`.
Condition parseFilter(const QString &column, const QString &value);
// `or=(...)` / `and=(...)`, optionally negated by a `not.` key prefix.
Condition parseLogic(Condition::Kind kind, bool negated, const QString &value);
QList<OrderTerm> parseOrder(const QString &text);

} // namespace QueryParser

} // namespace plimzet::server
