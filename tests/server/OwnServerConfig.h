#pragma once

#include "ServerConfig.h"
#include "TestBackend.h"

#include <QString>

// A server of the test's own on the fixture's database: any free port, the fixture's secret, a
// pool of `poolSize` connections.
inline plimzet::server::ServerConfig ownServerConfig(int poolSize = 2) {
    return plimzet::server::ServerConfig::fromArguments(
        {QStringLiteral("plimzet-server"), QStringLiteral("--db-url"),
         QString::fromUtf8(TestBackend::dbConninfo()), QStringLiteral("--listen"),
         QStringLiteral("127.0.0.1:0"), QStringLiteral("--jwt-secret"),
         QString::fromUtf8(TestBackend::jwtSecret()), QStringLiteral("--pool-size"),
         QString::number(poolSize)});
}
