#include "screens/Theme.h"

#include <QEvent>
#include <QGuiApplication>
#include <QPalette>

namespace plimzet {

namespace {

QColor withAlpha(QColor colour, qreal alpha) {
    colour.setAlphaF(float(alpha));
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
    m_muted = withAlpha(label, m_dark ? 0.55 : 0.5);
    emit changed();
}

} // namespace plimzet
