/*
 * filter lower-cases the text, then keeps letters, numbers and "_", so "Bob-Smith 1" becomes
 * "bobsmith1". sameHandle trims only the typed value, not current.
 */
#include "screens/HandleInput.h"

#include "records/HandleRule.h"

#include <QList>

namespace plimzet::HandleInput {

QString filter(const QString &typed) {
    QString kept;
    kept.reserve(typed.size());
    const QList<uint> codePoints = typed.toLower().toUcs4();
    for (char32_t codePoint : codePoints) {
        if (codePoint == U'_' || QChar::isLetterOrNumber(codePoint))
            kept.append(QString::fromUcs4(&codePoint, 1));
    }
    return kept;
}

bool sameHandle(const QString &value, const QString &current) {
    return HandleRule::trimSpacesAndTabs(value).toLower() == current.toLower();
}

} // namespace plimzet::HandleInput
