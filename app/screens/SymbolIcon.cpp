/*
 * A painted Quick item that draws a named SVG resource as a single-colour symbol. Each setter
 * stores its value, emits its signal and calls update(), and paint reads and renders the SVG again
 * on every repaint.
 */
#include "screens/SymbolIcon.h"

#include <QFile>
#include <QImage>
#include <QPainter>
#include <QQuickWindow>
#include <QSvgRenderer>

namespace plimzet {

SymbolIcon::SymbolIcon(QQuickItem *parent) : QQuickPaintedItem(parent) {
    // The implicit size follows pointSize, so a layout gives the item a square of the symbol's
    // size unless it is sized explicitly.
    setImplicitSize(m_pointSize, m_pointSize);
}

QString SymbolIcon::resourcePath(const QString &name) {
    return QStringLiteral(":/plimzet/icons/%1.svg").arg(name);
}

void SymbolIcon::setName(const QString &name) {
    if (name == m_name)
        return;
    m_name = name;
    emit nameChanged();
    update();
}

void SymbolIcon::setColor(const QColor &color) {
    if (color == m_color)
        return;
    m_color = color;
    emit colorChanged();
    update();
}

void SymbolIcon::setPointSize(qreal size) {
    if (qFuzzyCompare(size, m_pointSize))
        return;
    m_pointSize = size;
    setImplicitSize(size, size);
    emit pointSizeChanged();
    update();
}

bool SymbolIcon::valid() const {
    return !m_name.isEmpty() && QFile::exists(resourcePath(m_name));
}

// The symbol is rendered as a mask at device resolution and filled with the colour, so one
// drawing serves every tint and both appearances.
void SymbolIcon::paint(QPainter *painter) {
    if (!valid())
        return;
    QSvgRenderer renderer(resourcePath(m_name));
    if (!renderer.isValid())
        return;
    const qreal dpr = window() ? window()->effectiveDevicePixelRatio() : 1.0;
    const QSizeF box(m_pointSize, m_pointSize);
    // Example: pointSize 13 at a device pixel ratio of 2 gives a 26×26 mask, which keeps the
    // symbol sharp on high-density screens.
    QImage mask((box * dpr).toSize(), QImage::Format_ARGB32_Premultiplied);
    mask.fill(Qt::transparent);
    {
        QPainter maskPainter(&mask);
        maskPainter.setRenderHint(QPainter::Antialiasing);
        renderer.render(&maskPainter);
        // SourceIn keeps the fill only where the SVG drew, together with its alpha, which turns
        // the drawing into a tinted mask.
        maskPainter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        maskPainter.fillRect(mask.rect(), m_color);
    }
    mask.setDevicePixelRatio(dpr);
    // Centred without scaling: in an item larger than the box, the symbol sits in the middle at
    // its point size.
    const QPointF origin((width() - box.width()) / 2, (height() - box.height()) / 2);
    painter->drawImage(origin, mask);
}

} // namespace plimzet
