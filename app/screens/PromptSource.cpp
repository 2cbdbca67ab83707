/*
 * Exposes Prompts::random to QML, mapping an empty excluding string to no exclusion.
 */
#include "screens/PromptSource.h"

#include "screens/Prompts.h"

namespace plimzet {

QString PromptSource::random(const QString &excluding) const {
    return Prompts::random(excluding.isEmpty() ? std::nullopt : std::optional<QString>(excluding));
}

} // namespace plimzet
