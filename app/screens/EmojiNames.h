#pragma once

#include <QHash>
#include <QObject>
#include <QQmlEngine>
#include <QString>

// The spoken name of an emoji ("fire", "red heart"), for screen readers: Unicode's English short
// name for every emoji of the built-in table, with or without its variation selector. An emoji
// outside the table answers an empty name. Stateless; any thread.
namespace plimzet {

class EmojiNames : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    static QString of(const QString &emoji);
    // For QML: EmojiNames.name("🔥").
    Q_INVOKABLE QString name(const QString &emoji) const { return of(emoji); }

private:
    static const QHash<QString, QString> &table();
};

} // namespace plimzet
