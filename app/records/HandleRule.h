#pragma once

#include <QString>

namespace plimzet {

// What a handle must look like: after normalising (spaces and tabs trimmed from both ends, then
// lowercased), 3 to 20 characters, each a–z, 0–9 or an underscore.
namespace HandleRule {

QString normalize(const QString &handle);
// Whether an already normalised handle passes. The whole text must match: a trailing line
// break does not slip through.
bool isValid(const QString &normalizedHandle);
// "Handle must be 3–20 chars: a–z, 0–9, underscore."
QString message();

// Removes spaces and tabs (not line breaks) from both ends.
QString trimSpacesAndTabs(const QString &text);

} // namespace HandleRule

} // namespace plimzet
