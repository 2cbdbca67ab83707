#pragma once

#include <QJsonObject>
#include <optional>

namespace plimzet {

// The error body that an edge function returns with a non-success status.
struct ApiError {
    std::optional<QString> code;
    std::optional<QString> message;

    static ApiError fromJson(const QJsonObject &object);

    bool operator==(const ApiError &) const = default;
};

} // namespace plimzet
