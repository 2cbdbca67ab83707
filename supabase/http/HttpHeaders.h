#pragma once

#include <QByteArray>
#include <QList>
#include <initializer_list>
#include <optional>
#include <utility>

namespace supabase {

// An ordered list of header fields with case-insensitive names, like fetch's Headers.
class HttpHeaders {
public:
    using Entry = std::pair<QByteArray, QByteArray>;

    HttpHeaders() = default;
    HttpHeaders(std::initializer_list<Entry> entries);

    // Replaces the value of an existing field (keeping its position) or appends a new one.
    void set(const QByteArray &name, const QByteArray &value);
    // Adds a value; an existing field gets it joined with ", " as fetch's Headers.append does.
    void append(const QByteArray &name, const QByteArray &value);
    void remove(const QByteArray &name);
    bool contains(const QByteArray &name) const;
    std::optional<QByteArray> value(const QByteArray &name) const;

    const QList<Entry> &entries() const { return m_entries; }
    bool operator==(const HttpHeaders &) const = default;

private:
    QList<Entry> m_entries;
};

} // namespace supabase
