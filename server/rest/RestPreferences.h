#pragma once

#include <QByteArray>
#include <QByteArrayList>

namespace plimzet::server {

// The `Prefer` header of a REST request: a comma-separated list (one header or several) of
// key=value preferences. Unknown preferences are ignored, as PostgREST does by default.
struct RestPreferences {
    enum class Return { None, Minimal, Representation, HeadersOnly };
    enum class Resolution { None, MergeDuplicates, IgnoreDuplicates };

    Return returnMode = Return::None;
    bool count = false; // count=exact, planned or estimated (all counted exactly)
    Resolution resolution = Resolution::None;

    static RestPreferences parse(const QByteArrayList &headerValues);
    // The Preference-Applied value for what was honoured, empty when nothing was.
    QByteArray applied() const;
};

} // namespace plimzet::server
