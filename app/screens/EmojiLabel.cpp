/*
 * Paints one emoji string as a centred image taken from a process-wide cache. setText and
 * setPixelSize update the implicit size from the emoji font's metrics and schedule a repaint.
 * paint() asks picture() for an image keyed by text, size and the window's device pixel ratio, and
 * picture() rasterises each key only on its first request.
 */
#include "screens/EmojiLabel.h"

#include "screens/Theme.h"

#include <QFont>
#include <QFontMetricsF>
#include <QHash>
#include <QPainter>
#include <QQuickWindow>

namespace plimzet {

namespace {

QFont emojiFont(qreal pixelSize) {
    QFont font(Theme::shared().emojiFamily());
    // Rounds to whole pixels with a floor of 1, so a zero or negative size still makes a usable
    // font.
    font.setPixelSize(std::max(1, qRound(pixelSize)));
    return font;
}

} // namespace

EmojiLabel::EmojiLabel(QQuickItem *parent) : QQuickPaintedItem(parent) {
    updateImplicitSize();
}

void EmojiLabel::setText(const QString &text) {
    if (text == m_text)
        return;
    m_text = text;
    emit textChanged();
    updateImplicitSize();
    update();
}

void EmojiLabel::setPixelSize(qreal size) {
    if (qFuzzyCompare(size, m_pixelSize))
        return;
    m_pixelSize = size;
    emit pixelSizeChanged();
    updateImplicitSize();
    update();
}

void EmojiLabel::updateImplicitSize() {
    const QFontMetricsF metrics(emojiFont(m_pixelSize));
    // Empty text takes no width but keeps the line height, so layouts do not jump when text
    // arrives.
    setImplicitSize(m_text.isEmpty() ? 0 : metrics.horizontalAdvance(m_text), metrics.height());
}

QImage EmojiLabel::picture(const QString &text, qreal pixelSize, qreal dpr) {
    static QHash<QString, QImage> cache;
    // A different size or device pixel ratio gets its own image. For example, the same emoji at 20
    // px on screens with ratios 1 and 2 makes two entries.
    const QString key = QStringLiteral("%1|%2|%3").arg(text).arg(pixelSize).arg(dpr);
    if (const auto found = cache.constFind(key); found != cache.constEnd())
        return *found;
    // Renders at device pixels so the image stays sharp on high-density screens.
    const QFont font = emojiFont(pixelSize * dpr);
    const QFontMetricsF metrics(font);
    // Kept at least one pixel wide, since a zero-width image could not be painted into.
    QImage image(QSize(qCeil(std::max<qreal>(1, metrics.horizontalAdvance(text))), qCeil(metrics.height())),
                 QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.setFont(font);
        painter.drawText(QPointF(0, metrics.ascent()), text);
    }
    image.setDevicePixelRatio(dpr);
    cache.insert(key, image);
    return image;
}

void EmojiLabel::paint(QPainter *painter) {
    if (m_text.isEmpty())
        return;
    // An item not yet in a window paints at ratio 1.
    const qreal dpr = window() ? window()->effectiveDevicePixelRatio() : 1.0;
    const QImage image = picture(m_text, m_pixelSize, dpr);
    const QSizeF size = image.deviceIndependentSize();
    // The logical size divides out the ratio, so centring works in item coordinates.
    painter->drawImage(QPointF((width() - size.width()) / 2, (height() - size.height()) / 2), image);
}

} // namespace plimzet
