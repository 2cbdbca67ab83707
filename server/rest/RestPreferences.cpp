/*
 * Reads Prefer header values into RestPreferences and echoes back what was honoured, for
 * Preference-Applied. parse splits every header on commas and matches the trimmed items exactly.
 * applied rebuilds the value from the resulting fields alone, so only recognised preferences ever
 * appear in it.
 */
#include "RestPreferences.h"

namespace plimzet::server {

using namespace Qt::Literals::StringLiterals;

RestPreferences RestPreferences::parse(const QByteArrayList &headerValues) {
    RestPreferences preferences;
    for (const QByteArray &header : headerValues) {
        for (const QByteArray &item : header.split(',')) {
            const QByteArray preference = item.trimmed();
            // Later items override earlier ones: "return=minimal, return=representation" ends as
            // Representation. Matching is exact, so "return = minimal" with inner spaces is
            // ignored.
            if (preference == "return=representation")
                preferences.returnMode = Return::Representation;
            else if (preference == "return=minimal")
                preferences.returnMode = Return::Minimal;
            else if (preference == "return=headers-only")
                preferences.returnMode = Return::HeadersOnly;
            else if (preference == "count=exact" || preference == "count=planned" ||
                     preference == "count=estimated")
                preferences.count = true;
            else if (preference == "resolution=merge-duplicates")
                preferences.resolution = Resolution::MergeDuplicates;
            else if (preference == "resolution=ignore-duplicates")
                preferences.resolution = Resolution::IgnoreDuplicates;
        }
    }
    return preferences;
}

QByteArray RestPreferences::applied() const {
    QByteArrayList parts;
    switch (returnMode) {
    case Return::Representation:
        parts.append("return=representation");
        break;
    case Return::Minimal:
        parts.append("return=minimal");
        break;
    case Return::HeadersOnly:
        parts.append("return=headers-only");
        break;
    case Return::None:
        break;
    }
    // All three count modes collapse into one flag, so a request for count=planned is reported
    // back as count=exact.
    if (count)
        parts.append("count=exact");
    if (resolution == Resolution::MergeDuplicates)
        parts.append("resolution=merge-duplicates");
    else if (resolution == Resolution::IgnoreDuplicates)
        parts.append("resolution=ignore-duplicates");
    // When nothing was honoured the list is empty and the result is an empty array.
    return parts.join(", ");
}

} // namespace plimzet::server
