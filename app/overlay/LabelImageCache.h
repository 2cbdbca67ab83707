#pragma once

#include "overlay/LabelNode.h"

#include <QHash>
#include <QImage>
#include <array>
#include <memory>

namespace plimzet {

// Images of label texts, rasterised once per text, font, colour, size bucket and device pixel
// ratio, and turned into a fixed set of rotations from that one rasterisation. Drawing a label
// is then a plain untransformed image blit: no text is laid out per particle per frame.
class LabelImageCache {
public:
    static constexpr int rotationSteps = 64;

    // The image of `label` at its size bucket, turned by the label's rotation (counter-clockwise
    // positive) rounded to the nearest step. Its devicePixelRatio is `dpr`. The reference stays
    // valid until clear().
    const QImage &image(const LabelNode &label, double rotation, qreal dpr);

    // Pixel size a font size is drawn at: whole pixels for small text, even pixels above 24 so
    // that confetti of sizes 28 to 44 shares nine rasterisations.
    static int sizeBucket(double fontSize);

    void clear() { m_entries.clear(); }
    bool isEmpty() const { return m_entries.isEmpty(); }

private:
    struct Key {
        QString text;
        QString family;
        int weight;
        QRgb color;
        int pixelSize;
        int dprPercent;
        bool operator==(const Key &) const = default;
    };
    friend size_t qHash(const Key &key, size_t seed);

    struct Entry {
        std::array<QImage, rotationSteps> rotations;
    };

    static QImage rasterise(const LabelNode &label, int pixelSize, qreal dpr);

    QHash<Key, std::shared_ptr<Entry>> m_entries;
};

} // namespace plimzet
