#pragma once

#include "Caller.h"

#include <QByteArray>
#include <QHash>
#include <optional>
#include <variant>

namespace plimzet::server {

// resolveCaller with a memory: a token that resolved once is not verified and decoded again on
// the next request that brings it (a client sends the same token for an hour), only checked
// against its "exp" as verification would. Refused tokens are not kept: they are checked afresh
// every time. The cache is emptied when it reaches its bound. It remembers what a token says, not
// whether its session still exists: each request checks that in its own transaction (LiveSession).
class CallerCache {
public:
    static constexpr qsizetype maxEntries = 4096;

    explicit CallerCache(QByteArray jwtSecret);

    // What resolveCaller(request, secret, nowSecs) answers.
    std::variant<Caller, CallerError> resolve(const HttpRequest &request, qint64 nowSecs);

private:
    struct Entry {
        Caller caller;
        std::optional<double> exp; // the token's "exp", when it has one
    };

    QByteArray m_jwtSecret;
    QHash<QByteArray, Entry> m_entries;
};

} // namespace plimzet::server
