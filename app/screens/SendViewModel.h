#pragma once

#include "records/PlimzetEnums.h"
#include "records/PlimzetSettings.h"

#include <QCoroTask>
#include <QObject>
#include <QQmlEngine>
#include <QString>
#include <QStringList>
#include <functional>

// The send screen's logic: the chosen emoji and the three settings (as indices into the case
// lists), restoring the last saved settings when shown and saving every later change, the
// preview, and the send with its busy flag and error text. A send uses the values of the moment
// it started; the local play after success uses those of the moment it finished. A send still
// running when the screen goes away is not reported to it.
namespace plimzet {

class SendViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString friendId READ friendId WRITE setFriendId NOTIFY friendChanged)
    Q_PROPERTY(QString friendHandle READ friendHandle WRITE setFriendHandle NOTIFY friendChanged)
    Q_PROPERTY(QString emoji READ emoji WRITE setEmoji NOTIFY emojiChanged)
    Q_PROPERTY(int intensityIdx READ intensityIdx WRITE setIntensityIdx NOTIFY settingsChanged)
    Q_PROPERTY(int durationIdx READ durationIdx WRITE setDurationIdx NOTIFY settingsChanged)
    Q_PROPERTY(int styleIdx READ styleIdx WRITE setStyleIdx NOTIFY settingsChanged)
    Q_PROPERTY(QString intensityText READ intensityText NOTIFY settingsChanged)
    Q_PROPERTY(QString durationText READ durationText NOTIFY settingsChanged)
    Q_PROPERTY(bool loaded READ loaded NOTIFY loadedChanged)
    Q_PROPERTY(bool sending READ sending NOTIFY sendingChanged)
    Q_PROPERTY(QString sendLabel READ sendLabel NOTIFY sendingChanged)
    Q_PROPERTY(QString error READ error NOTIFY errorChanged)
    Q_PROPERTY(QStringList styleIcons READ styleIcons CONSTANT)
    Q_PROPERTY(QStringList styleLabels READ styleLabels CONSTANT)

public:
    // What the screen does outside itself; the defaults are the plimzet service and the overlays.
    using Sender =
        std::function<QCoro::Task<void>(QString toUserId, QString emoji, PlimzetSettings settings)>;
    using Player = std::function<void(const QString &emoji, PlimzetIntensity, PlimzetDuration, PlimzetStyle)>;

    explicit SendViewModel(QObject *parent = nullptr);

    void setSender(Sender sender) { m_sender = std::move(sender); }
    void setPlayer(Player player) { m_player = std::move(player); }

    QString friendId() const { return m_friendId; }
    void setFriendId(const QString &id);
    QString friendHandle() const { return m_friendHandle; }
    void setFriendHandle(const QString &handle);
    QString emoji() const { return m_emoji; }
    void setEmoji(const QString &emoji);
    int intensityIdx() const { return m_intensityIdx; }
    void setIntensityIdx(int index);
    int durationIdx() const { return m_durationIdx; }
    void setDurationIdx(int index);
    int styleIdx() const { return m_styleIdx; }
    void setStyleIdx(int index);

    PlimzetIntensity intensity() const;
    PlimzetDuration duration() const;
    PlimzetStyle style() const;
    QString intensityText() const { return rawValue(intensity()); }
    QString durationText() const { return rawValue(duration()); }
    bool loaded() const { return m_loaded; }
    bool sending() const { return m_sending; }
    QString sendLabel() const;
    QString error() const { return m_error; }
    QStringList styleIcons() const;
    QStringList styleLabels() const;

    // Restores the saved intensity, duration and style, if any, and from then on saves changes.
    Q_INVOKABLE void loadSettings();
    Q_INVOKABLE void preview();
    Q_INVOKABLE void send();

signals:
    void friendChanged();
    void emojiChanged();
    void settingsChanged();
    void loadedChanged();
    void sendingChanged();
    void errorChanged();
    // A send succeeded and was played locally; the screen should be left.
    void sent();

private:
    QCoro::Task<void> runSend(QString toUserId, QString emoji, PlimzetSettings settings);
    void setIndex(int &field, int index, int count);
    void persist();
    void setSending(bool sending);
    void setError(const QString &error);

    Sender m_sender;
    Player m_player;
    QString m_friendId;
    QString m_friendHandle;
    QString m_emoji = QStringLiteral("✨");
    int m_intensityIdx = 2;
    int m_durationIdx = 2;
    int m_styleIdx = 0;
    bool m_loaded = false;
    bool m_sending = false;
    QString m_error;
};

} // namespace plimzet
