#pragma once

#include <QString>
#include <QStringList>
#include <optional>

// The short lines the rotating prompt shows. They come from the JSON resource
// ":/plimzet/prompts.json" (an array of strings), read once per process; a missing, unreadable or
// malformed resource, or an empty array, gives the one fallback line. Never fails.
namespace plimzet::Prompts {

QString fallbackLine();

// The lines of the resource, read on first use and kept.
const QStringList &all();

// The lines a file holds, or the fallback list under the rules above.
QStringList readFrom(const QString &path);

// A line of `lines` chosen uniformly at random, avoiding `excluding` when some other line exists;
// when every line equals it, the first line. `lines` must not be empty.
QString pick(const QStringList &lines, const std::optional<QString> &excluding);

// pick() over all().
QString random(const std::optional<QString> &excluding = std::nullopt);

} // namespace plimzet::Prompts
