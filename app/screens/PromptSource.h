#pragma once

#include <QObject>
#include <QQmlEngine>
#include <QString>

// The prompt lines as QML sees them: `PromptSource.random(excluding)`.
namespace plimzet {

class PromptSource : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    explicit PromptSource(QObject *parent = nullptr) : QObject(parent) {}

    // A random line other than `excluding` where possible; an empty `excluding` excludes nothing.
    Q_INVOKABLE QString random(const QString &excluding = QString()) const;
};

} // namespace plimzet
