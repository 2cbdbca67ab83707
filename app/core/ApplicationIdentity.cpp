/*
 * Sets the organisation and application names from which default-constructed QSettings find their
 * file.
 */
#include "core/ApplicationIdentity.h"

#include <QCoreApplication>

namespace plimzet {

void applyApplicationIdentity() {
    QCoreApplication::setOrganizationName(QStringLiteral("Plimzet"));
    QCoreApplication::setApplicationName(QStringLiteral("plimzet"));
}

} // namespace plimzet
