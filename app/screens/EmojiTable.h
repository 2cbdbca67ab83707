#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// The built-in emoji a plimzet can carry: 110 entries in a fixed order, each with one to three
// lower-case search words. Built once on first use; never changes.
namespace plimzet {

struct EmojiEntry {
    QString character; // one emoji as shown, sometimes several code points; never normalised
    QStringList keywords;
};

namespace EmojiTable {

const QList<EmojiEntry> &all();

// Indices into all(), in table order, of the entries having a keyword that contains the query
// (spaces and tabs trimmed from both ends, lower-cased). An empty query lists every entry; the
// emoji themselves are not searched.
QList<int> search(const QString &query);

} // namespace EmojiTable
} // namespace plimzet
