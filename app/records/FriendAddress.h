#pragma once

#include <QString>
#include <optional>

namespace plimzet {

// Whom the add-friend field names: exactly one of an e-mail address or a handle.
struct FriendAddress {
    std::optional<QString> email;
    std::optional<QString> handle;

    // Reads what was typed: "@name" or a plain word is a handle, anything else holding an "@" an
    // e-mail address; both trimmed (spaces and tabs) and lowercased. No further check: the
    // backend decides whether it names a user. Absent when only white space was typed.
    static std::optional<FriendAddress> fromTyped(const QString &typed);

    bool operator==(const FriendAddress &) const = default;
};

} // namespace plimzet
