/*
 * resolve looks up the request's token first. It answers the cached Caller when the entry has no
 * exp, or when exp is still after nowSecs. Otherwise it drops the entry and calls resolveCaller,
 * and only successes are stored, each with its exp.
 */
#include "CallerCache.h"

namespace plimzet::server {

using namespace Qt::Literals::StringLiterals;

CallerCache::CallerCache(QByteArray jwtSecret) : m_jwtSecret(std::move(jwtSecret)) {}

std::variant<Caller, CallerError> CallerCache::resolve(const HttpRequest &request, qint64 nowSecs) {
    const QByteArray token = callerToken(request);
    const auto found = m_entries.constFind(token);
    if (found != m_entries.cend()) {
        // Compared as verification compares it; an expired token is refused there, with its message.
        if (!found->exp || *found->exp > static_cast<double>(nowSecs))
            return found->caller;
        m_entries.erase(found);
    }
    std::variant<Caller, CallerError> resolved = resolveCaller(request, m_jwtSecret, nowSecs);
    if (const Caller *caller = std::get_if<Caller>(&resolved)) {
        // The whole map is cleared rather than one entry evicted, so the size never goes past
        // maxEntries. For example, the 4097th distinct token starts a new cache holding one entry.
        if (m_entries.size() >= maxEntries)
            m_entries.clear();
        const QJsonValue exp = caller->claims.value(u"exp"_s);
        m_entries.insert(token, {*caller, exp.isDouble() ? std::optional(exp.toDouble()) : std::nullopt});
    }
    return resolved;
}

} // namespace plimzet::server
