#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <optional>

namespace plimzet::server::HttpSyntax {

// The HTTP/1.1 message grammar (RFC 9112) as the connection parser checks it. Every function is
// strict: what the grammar does not allow is refused rather than guessed at, because two parties
// guessing differently about where a message ends is how requests get smuggled.

// token = 1*tchar (methods, field names, transfer codings).
bool isToken(QByteArrayView text);
// A field value after its surrounding spaces and tabs are removed: visible characters, spaces,
// tabs and bytes >= 0x80; no other control character.
bool isFieldValue(QByteArrayView value);
// Spaces and tabs removed from both ends (OWS), nothing else.
QByteArrayView trimOws(QByteArrayView text);

// The body length that every Content-Length field line names: each 1*DIGIT, all the same (a list
// such as "5, 5" or a sign is refused), at most 18 digits. nullopt when the lines are invalid.
std::optional<qint64> contentLength(const QList<QByteArray> &values);

// A chunk-size line without its CRLF: 1*HEXDIG, optionally followed by chunk extensions
// (BWS ";" ...). No sign, no "0x", no leading white space. nullopt when invalid or beyond 64
// bits; any other size is returned as sent, for the caller to check before it adds anything to it.
std::optional<quint64> chunkSize(QByteArrayView line);

// A comma-separated field value (Connection, Upgrade) names this token, case-insensitively.
bool hasToken(QByteArrayView value, QByteArrayView token);

// One field line ("name: value", no CRLF) of a header or trailer section; no white space between
// the name and the colon, and no line folding (a line starting with a space or tab).
bool isFieldLine(QByteArrayView line);

} // namespace plimzet::server::HttpSyntax
