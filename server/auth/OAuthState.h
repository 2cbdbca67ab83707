#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

namespace plimzet::server {

// What a browser sign-in carries through the provider and back to /callback, signed with the
// server's secret so that it cannot be altered: the provider, where to return, the flow state of
// a PKCE sign-in (empty for the implicit flow), and the stored sign-in of a real provider (empty
// for the local stand-in).
struct OAuthState {
    QString provider;
    QString redirectTo;
    QString flowStateId;
    QString signInId;

    static constexpr int lifetimeSeconds = 600;

    QByteArray sign(const QByteArray &secret, qint64 nowSecs) const;
    // nullopt when the signature, the expiry or the contents are not right.
    static std::optional<OAuthState> verify(const QByteArray &token, const QByteArray &secret,
                                            qint64 nowSecs);
};

} // namespace plimzet::server
