#pragma once

#include <QString>
#include <stdexcept>

namespace plimzet::server {

// A sign-in with a real identity provider that could not go on. Unreachable: the provider did not
// answer usably (network, timeout, a 5xx, a document that is not what it should be); worth trying
// again later. Refused: the provider said no (an expired or reused code, a client it does not
// know). BadToken: its identity token failed a check; `message` says which.
class ProviderError : public std::runtime_error {
public:
    enum class Kind { Unreachable, Refused, BadToken };
    ProviderError(Kind errorKind, const QString &text)
        : std::runtime_error(text.toStdString()), kind(errorKind), message(text) {}

    Kind kind;
    QString message;
};

} // namespace plimzet::server
