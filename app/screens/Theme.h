#pragma once

#include <QColor>
#include <QObject>
#include <QQmlEngine>

// The panel's palette: eight named colours plus the panel background, following the desktop's
// light or dark palette and its accent (highlight) colour, and updated when the desktop palette
// changes. Every text colour reads at a contrast of 4.5:1 or more on the background and on a card
// (danger and success also on their own banner tint), and `edge` at 3:1, in either scheme: a
// colour that would not is moved in lightness, its hue kept, just far enough. A scheme can be forced (tests,
// screenshots) with setForced() or, before the first use, with the environment variable
// PLIMZET_THEME=light|dark. One instance per process.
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
    Q_PROPERTY(QColor danger READ danger NOTIFY changed)
    Q_PROPERTY(QColor success READ success NOTIFY changed)
    // The outline of a control that has no other visible edge (a text field, a slider's knob).
    Q_PROPERTY(QColor edge READ edge NOTIFY changed)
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
    QColor danger() const { return m_danger; }
    QColor success() const { return m_success; }
    QColor edge() const { return m_edge; }
    QColor background() const { return m_background; }
    QColor separator() const;
    bool dark() const { return m_dark; }
    QString emojiFamily() const { return QStringLiteral("Noto Color Emoji"); }

    // `colour` as a text colour that reads on the background and on a card.
    Q_INVOKABLE QColor legible(const QColor &colour) const;
    // `colour` as the fill behind a white label.
    Q_INVOKABLE QColor fill(const QColor &colour) const;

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
    QColor m_danger;
    QColor m_success;
    QColor m_edge;
};

} // namespace plimzet
