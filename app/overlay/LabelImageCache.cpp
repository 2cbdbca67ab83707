/*
 * Caches label bitmaps. Each key of text, font, colour, size bucket and dpr percent maps to one
 * upright rasterisation plus up to 64 rotated copies. Each copy is made from the upright image the
 * first time its slot is asked for. Entries are held by shared_ptr, so a returned image keeps its
 * address when the hash grows.
 */
#include "overlay/LabelImageCache.h"

#include <QFontMetricsF>
#include <QPainter>
#include <cmath>
#include <numbers>

namespace plimzet {

size_t qHash(const LabelImageCache::Key &key, size_t seed) {
    return qHashMulti(seed, key.text, key.family, key.weight, key.color, key.pixelSize, key.dprPercent);
}

int LabelImageCache::sizeBucket(double fontSize) {
    // For example, 23.6 gives 24, 30.9 gives 30, 31 gives 32, and 0.3 still gives 1.
    if (fontSize < 24)
        return std::max(1, static_cast<int>(std::lround(fontSize)));
    return 2 * static_cast<int>(std::lround(fontSize / 2));
}

QImage LabelImageCache::rasterise(const LabelNode &label, int pixelSize, qreal dpr) {
    const QFont font = label.font(pixelSize);
    const QFontMetricsF metrics(font);
    // The box adds two logical pixels to the rounded-up text size; the image holds it at dpr
    // scale.
    const QRectF box(0, 0, std::ceil(metrics.horizontalAdvance(label.text())) + 2,
                     std::ceil(metrics.height()) + 2);
    QImage image((box.size() * dpr).toSize(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(dpr);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing |
                           QPainter::SmoothPixmapTransform);
    painter.setFont(font);
    painter.setPen(label.color());
    painter.drawText(box, Qt::AlignCenter, label.text());
    return image;
}

const QImage &LabelImageCache::image(const LabelNode &label, double rotation, qreal dpr) {
    const int pixelSize = sizeBucket(label.fontSize());
    const Key key{label.text(),         label.fontFamily(), static_cast<int>(label.fontWeight()),
                  label.color().rgba(), pixelSize,          static_cast<int>(std::lround(dpr * 100))};
    std::shared_ptr<Entry> &entry = m_entries[key];
    if (!entry) {
        entry = std::make_shared<Entry>();
        entry->rotations[0] = rasterise(label, pixelSize, dpr);
    }
    constexpr double step = 2 * std::numbers::pi / rotationSteps;
    const long index = std::lround(rotation / step) % rotationSteps;
    // A negative index wraps round: rotation -0.1 over a step of about 0.098 rounds to -1, which
    // becomes slot 63.
    const int slot = static_cast<int>(index < 0 ? index + rotationSteps : index);
    QImage &turned = entry->rotations[slot];
    if (turned.isNull()) {
        // QTransform turns clockwise on screen for positive angles; the label turns the other way.
        const QImage &upright = entry->rotations[0];
        turned = upright.transformed(QTransform().rotateRadians(-slot * step), Qt::SmoothTransformation);
        turned.setDevicePixelRatio(dpr);
    }
    return turned;
}

} // namespace plimzet
