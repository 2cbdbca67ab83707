/*
 * Keeps header fields in insertion order and finds them by a name compared case-insensitively.
 * set, append, remove and value each scan the whole list through sameName.
 */
#include "supabase/http/HttpHeaders.h"

namespace supabase {
namespace {

bool sameName(const QByteArray &a, const QByteArray &b) {
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

} // namespace

// Goes through set, so repeated names collapse into one field holding the last value:
// {{"A","1"},{"a","2"}} leaves "A: 2".
HttpHeaders::HttpHeaders(std::initializer_list<Entry> entries) {
    for (const auto &[name, value] : entries) {
        set(name, value);
    }
}

void HttpHeaders::set(const QByteArray &name, const QByteArray &value) {
    for (auto &entry : m_entries) {
        if (sameName(entry.first, name)) {
            entry.second = value;
            return;
        }
    }
    m_entries.append({name, value});
}

void HttpHeaders::append(const QByteArray &name, const QByteArray &value) {
    for (auto &entry : m_entries) {
        if (sameName(entry.first, name)) {
            entry.second += ", " + value;
            return;
        }
    }
    m_entries.append({name, value});
}

void HttpHeaders::remove(const QByteArray &name) {
    // Removes every entry with a matching name, not only the first.
    m_entries.removeIf([&](const Entry &entry) { return sameName(entry.first, name); });
}

bool HttpHeaders::contains(const QByteArray &name) const {
    return value(name).has_value();
}

std::optional<QByteArray> HttpHeaders::value(const QByteArray &name) const {
    for (const auto &entry : m_entries) {
        if (sameName(entry.first, name)) {
            return entry.second;
        }
    }
    return std::nullopt;
}

} // namespace supabase
