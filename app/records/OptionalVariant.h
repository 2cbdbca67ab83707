#pragma once

#include <QVariant>
#include <optional>

namespace plimzet {

// Hands an optional gadget to QML: the value itself, or a null QVariant when absent.
template <typename T> QVariant optionalVariant(const std::optional<T> &value) {
    return value ? QVariant::fromValue(*value) : QVariant();
}

} // namespace plimzet
