#pragma once

#include <QList>
#include <QString>
#include <QUrl>
#include <utility>

namespace plimzet::server {

// Adds parameters to an address the browser is sent to, percent-encoding every name and value.
class RedirectUrl {
public:
    using Items = QList<std::pair<QString, QString>>;

    static QUrl withQuery(QUrl url, const Items &items);
    // Replaces the fragment with the form-encoded items.
    static QUrl withFragment(QUrl url, const Items &items);
    static QByteArray encode(const Items &items);
};

} // namespace plimzet::server
