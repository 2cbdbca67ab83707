#pragma once

#include "records/PlimzetEnums.h"

#include <QObject>
#include <QQmlEngine>
#include <QString>
#include <QStringList>
#include <functional>

// The sign-in screen's own part: the try-it row's five emojis and their burst, a small, brief rain
// on the user's own screens that needs no sign-in, ignores Do Not Disturb and sends nothing.
// Everything else the screen shows and does belongs to the app state.
namespace plimzet {

class SignInViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QStringList tryEmojis READ tryEmojis CONSTANT)

public:
    using Player = std::function<void(const QString &emoji, PlimzetIntensity, PlimzetDuration, PlimzetStyle)>;

    explicit SignInViewModel(QObject *parent = nullptr);

    // The default plays on the overlays.
    void setPlayer(Player player) { m_player = std::move(player); }

    static QStringList tryEmojis();

    Q_INVOKABLE void tryEmoji(const QString &emoji);

private:
    Player m_player;
};

} // namespace plimzet
