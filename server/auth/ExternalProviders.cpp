/*
 * Builds one ExternalProvider per configured entry, all sharing one ProviderHttp and one refresh
 * floor, and looks them up by name.
 */
#include "ExternalProviders.h"

namespace plimzet::server {

// m_network is declared before m_http, so it is constructed by the time m_http takes it. A
// repeated provider name replaces the earlier entry.
ExternalProviders::ExternalProviders(const ServerConfig &config) : m_http(m_network) {
    for (const IdentityProviderConfig &provider : config.identityProviders.providers)
        m_providers[provider.name] =
            std::make_unique<ExternalProvider>(provider, m_http, config.identityProviders.refreshSeconds);
}

ExternalProvider *ExternalProviders::find(const QString &name) const {
    const auto found = m_providers.find(name);
    return found == m_providers.end() ? nullptr : found->second.get();
}

QStringList ExternalProviders::names() const {
    QStringList names;
    // Names come out sorted in QString order, as std::map keeps its keys.
    for (const auto &[name, provider] : m_providers)
        names.append(name);
    return names;
}

} // namespace plimzet::server
