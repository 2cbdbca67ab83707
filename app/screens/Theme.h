#pragma once

#include <QColor>
#include <QObject>
#include <QQmlEngine>

// The panel's palette: seven named colours plus the panel background, following the desktop's
// light or dark palette and its accent (highlight) colour, and updated when the desktop palette
// changes. A scheme can be forced (tests, screenshots) with setForced() or, before the first use,
// with the environment variable PLIMZET_THEME=light|dark. One instance per process.
namespace plimzet {

class Theme : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QColor fg READ fg NOTIFY changed)
    Q_PROPERTY(QColor muted READ muted NOTIFY changed)
    Q_PROPERTY(QColor card READ card NOTIFY changed)
    Q_PROPERTY(QColor cardHover READ cardHover NOTIFY changed)
    Q_PROPERTY(QColor accent READ accent NOTIFY changed)
    Q_PROPERTY(QColor danger READ danger CONSTANT)
    Q_PROPERTY(QColor success READ success CONSTANT)
    Q_PROPERTY(QColor background READ background NOTIFY changed)
    Q_PROPERTY(QColor separator READ separator NOTIFY changed)
    Q_PROPERTY(bool dark READ dark NOTIFY changed)
    // The colour emoji face, named first wherever an emoji is drawn: without it a text face that
    // also holds a black-and-white heart or sun would win for those characters.
    Q_PROPERTY(QString emojiFamily READ emojiFamily CONSTANT)

public:
    enum class Scheme { System, Light, Dark };
    Q_ENUM(Scheme)

    static Theme &shared();
    static Theme *create(QQmlEngine *, QJSEngine *);

    QColor fg() const { return m_fg; }
    QColor muted() const { return m_muted; }
    QColor card() const;
    QColor cardHover() const;
    QColor accent() const { return m_accent; }
    QColor danger() const { return QColor::fromRgbF(0.937f, 0.267f, 0.267f); }
    QColor success() const { return QColor::fromRgbF(0.133f, 0.773f, 0.369f); }
    QColor background() const { return m_background; }
    QColor separator() const;
    bool dark() const { return m_dark; }
    QString emojiFamily() const { return QStringLiteral("Noto Color Emoji"); }

    Scheme forced() const { return m_forced; }
    Q_INVOKABLE void setForced(plimzet::Theme::Scheme scheme);

signals:
    void changed();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    Theme();
    void recompute();

    Scheme m_forced = Scheme::System;
    bool m_dark = false;
    QColor m_fg;
    QColor m_muted;
    QColor m_accent;
    QColor m_background;
};

} // namespace plimzet
