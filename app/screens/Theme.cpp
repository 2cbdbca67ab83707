#include "screens/Theme.h"

#include "screens/Contrast.h"

#include <QEvent>
#include <QGuiApplication>
#include <QPalette>
#include <algorithm>

namespace plimzet {

namespace {

QColor withAlpha(QColor colour, qreal alpha) {
    colour.setAlphaF(float(alpha));
    return colour;
}

// A little over the guidelines' ratios, so that rounding to 8-bit channels and a hovered row's
// tint keep every text above them.
constexpr double textRatio = Contrast::text + 0.1;
constexpr double edgeRatio = Contrast::large + 0.1;

// The lowest opacity from `alpha` up at which `label` reaches `minimum` on every background.
QColor labelReaching(const QColor &label, qreal alpha, const QList<QColor> &backgrounds, double minimum) {
    for (;; alpha += 0.01) {
        const QColor colour = withAlpha(label, std::min(alpha, 1.0));
        const bool reaches =
            std::all_of(backgrounds.begin(), backgrounds.end(), [&](const QColor &background) {
                return Contrast::ratio(Contrast::composite(colour, background), background) >= minimum;
            });
        if (reaches || alpha >= 1)
            return colour;
    }
}

// A status colour that reads as text on the panel, on a card and on its own banner tint (the
// colour itself at 14 % over the panel), which darkens or lightens along with it.
QColor statusColour(QColor colour, const QColor &background, const QColor &card) {
    for (int round = 0; round < 4; ++round) {
        const QColor tint = Contrast::composite(withAlpha(colour, 0.14), background);
        colour = Contrast::reaching(colour, {background, card, tint}, textRatio);
    }
    return colour;
}

Theme::Scheme schemeFromEnvironment() {
    const QByteArray wanted = qgetenv("PLIMZET_THEME").toLower();
    if (wanted == "light")
        return Theme::Scheme::Light;
    if (wanted == "dark")
        return Theme::Scheme::Dark;
    return Theme::Scheme::System;
}

} // namespace

Theme::Theme() : m_forced(schemeFromEnvironment()) {
    recompute();
    if (qApp)
        qApp->installEventFilter(this);
}

Theme &Theme::shared() {
    static Theme *theme = new Theme;
    return *theme;
}

Theme *Theme::create(QQmlEngine *, QJSEngine *) {
    QJSEngine::setObjectOwnership(&shared(), QJSEngine::CppOwnership);
    return &shared();
}

QColor Theme::card() const {
    return withAlpha(m_fg, 0.06);
}

QColor Theme::cardHover() const {
    return withAlpha(m_fg, 0.1);
}

QColor Theme::separator() const {
    return withAlpha(m_fg, 0.12);
}

void Theme::setForced(Scheme scheme) {
    m_forced = scheme;
    recompute();
}

bool Theme::eventFilter(QObject *watched, QEvent *event) {
    if (watched == qApp && event->type() == QEvent::ApplicationPaletteChange)
        recompute();
    return QObject::eventFilter(watched, event);
}

// The label colours are the palette's text at the opacities a desktop uses for primary and
// secondary labels; card tints derive from them, so they read right on either background.
void Theme::recompute() {
    const QPalette palette = QGuiApplication::palette();
    const QColor systemWindow = palette.color(QPalette::Window);
    const QColor systemAccent = palette.color(QPalette::Active, QPalette::Highlight);
    switch (m_forced) {
    case Scheme::System:
        m_dark = systemWindow.lightnessF() < 0.5;
        m_background = systemWindow;
        m_accent = systemAccent;
        break;
    case Scheme::Light:
        m_dark = false;
        m_background = QColor(0xf4, 0xf4, 0xf5);
        m_accent = QColor(0x1f, 0x6f, 0xe5);
        break;
    case Scheme::Dark:
        m_dark = true;
        m_background = QColor(0x26, 0x26, 0x29);
        m_accent = QColor(0x2f, 0x80, 0xf0);
        break;
    }
    const QColor label = m_dark ? QColor(Qt::white) : QColor(Qt::black);
    m_fg = withAlpha(label, m_dark ? 0.88 : 0.86);
    const QList<QColor> grounds{m_background, Contrast::composite(card(), m_background)};
    m_muted = labelReaching(label, m_dark ? 0.55 : 0.5, grounds, textRatio);
    m_edge = labelReaching(label, 0.3, grounds, edgeRatio);
    m_danger = statusColour(QColor::fromRgbF(0.937f, 0.267f, 0.267f), m_background, grounds.last());
    m_success = statusColour(QColor::fromRgbF(0.133f, 0.773f, 0.369f), m_background, grounds.last());
    emit changed();
}

QColor Theme::legible(const QColor &colour) const {
    return Contrast::reaching(colour, {m_background, Contrast::composite(card(), m_background)}, textRatio);
}

QColor Theme::fill(const QColor &colour) const {
    return Contrast::reaching(colour, {QColor(Qt::white)}, textRatio);
}

} // namespace plimzet
