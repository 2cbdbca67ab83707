#pragma once

#include <QString>
#include <QStringList>

namespace plimzet {

// Reading and writing the few parts of freedesktop desktop entries (launcher entries, autostart
// entries) that the program needs: the program an entry's Exec line starts, and an Exec line that
// starts a given program. Nothing here fails loudly: a file that cannot be read or parsed names no
// program, and write() answers whether the whole file landed (it is replaced atomically).
namespace DesktopEntry {

// The Exec value that runs `program` with `fieldCodes` after it ("%u"), quoted as the format
// requires when the path holds anything but plain characters.
QString execLine(const QString &program, const QString &fieldCodes = {});
// The first word of the [Desktop Entry] group's Exec value (unquoted), or empty.
QString execProgram(const QString &contents);
// The absolute, symlink-free path of the program an Exec line's first word names (a bare name is
// looked up in PATH), or empty when no such executable exists.
QString resolveProgram(const QString &execProgram);
// The program an entry file starts, resolved as above; empty when the file or program is missing.
QString programOfFile(const QString &path);
// Writes `contents` to `path` (creating its folder), replacing any file there in one step.
bool write(const QString &path, const QString &contents);

} // namespace DesktopEntry

} // namespace plimzet
