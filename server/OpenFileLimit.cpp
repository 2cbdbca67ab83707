#include "OpenFileLimit.h"

#include <algorithm>
#include <limits>
#include <sys/resource.h>

namespace plimzet::server::OpenFileLimit {

qint64 raiseToHard() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return 1024;
    if (limit.rlim_cur < limit.rlim_max) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0)
            limit = raised;
    }
    if (limit.rlim_cur == RLIM_INFINITY)
        return std::numeric_limits<int>::max();
    return static_cast<qint64>(limit.rlim_cur);
}

int connectionCap(qint64 limit, int poolConnections) {
    // A tenth of the limit (at most 1024) and a fixed reserve for the server's own descriptors.
    const qint64 margin = std::min<qint64>(limit / 10, 1024) + 64 + poolConnections;
    return static_cast<int>(std::clamp<qint64>(limit - margin, 1, std::numeric_limits<int>::max()));
}

} // namespace plimzet::server::OpenFileLimit
