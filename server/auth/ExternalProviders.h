#pragma once

#include "ExternalProvider.h"
#include "ProviderHttp.h"
#include "ServerConfig.h"

#include <QNetworkAccessManager>
#include <QStringList>
#include <map>
#include <memory>

namespace plimzet::server {

// The real identity providers the operator configured, by name, sharing one network access
// manager. A provider name that is not here is served by the local stand-in, if at all.
class ExternalProviders {
public:
    explicit ExternalProviders(const ServerConfig &config);

    ExternalProvider *find(const QString &name) const;
    QStringList names() const;

private:
    QNetworkAccessManager m_network;
    ProviderHttp m_http;
    std::map<QString, std::unique_ptr<ExternalProvider>> m_providers;
};

} // namespace plimzet::server
