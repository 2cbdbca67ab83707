/*
 * Turns a window's Quick item tree into contrast readings measured on the grabbed image of that
 * window. A first pass collects the scene rectangles of open pop-ups from the overlay item. A
 * second, depth-first walk multiplies opacities down the tree and skips items covered by a pop-up,
 * unless the walk is inside the overlay itself. For each text, symbol icon, and text-field or
 * slider outline, it takes the commonest pixel in a box as the background, composites the item's
 * colour over it, and records the ratio with the minimum for that kind.
 */
#include "ContrastReadings.h"

#include "screens/Contrast.h"

#include <QFont>
#include <QHash>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRegularExpression>
#include <algorithm>

using namespace plimzet;

namespace {

// image is a reference, so a Reader must not outlive the image given to readContrast; covered must
// be filled by findPopups before walk uses add.
struct Reader {
    const QImage &image;
    QList<ContrastReading> readings;
    // What an open pop-up (a menu) covers: the texts under it are not seen, so not read.
    QList<QRectF> covered;
    bool inPopup = false;

    void findPopups(QQuickItem *item) {
        // The search stops at the overlay, whose direct children are taken as the pop-ups. Only
        // those that are visible and not fully transparent count as covering.
        if (item->inherits("QQuickOverlay")) {
            for (QQuickItem *popup : item->childItems()) {
                if (popup->isVisible() && popup->opacity() > 0)
                    covered.append(popup->mapRectToScene(popup->boundingRect()));
            }
            return;
        }
        for (QQuickItem *child : item->childItems())
            findPopups(child);
    }

    // The most frequent pixel of the image inside `box` (scene points), or an invalid colour when
    // the box lies outside.
    QColor commonest(const QRectF &box) const {
        const qreal scale = image.devicePixelRatio();
        // Scene points are scaled to device pixels and clipped to the image: at ratio 2, a 10×5
        // box at (3,4) becomes the pixels from (6,8), 20 wide and 10 tall.
        const QRect pixels = QRectF(box.topLeft() * scale, box.size() * scale).toAlignedRect() & image.rect();
        QHash<QRgb, int> counts;
        for (int y = pixels.top(); y <= pixels.bottom(); ++y) {
            for (int x = pixels.left(); x <= pixels.right(); ++x)
                ++counts[image.pixel(x, y)];
        }
        QRgb best = 0;
        int most = 0;
        for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
            if (it.value() > most) {
                most = it.value();
                best = it.key();
            }
        }
        // A box wholly outside the image leaves no pixels counted, so most stays 0 and the colour
        // is invalid.
        return most > 0 ? QColor::fromRgb(best) : QColor();
    }

    void add(const QString &kind, const QString &what, QColor colour, qreal opacity, const QRectF &box,
             double minimum) {
        // Items under a pop-up are hidden from view and are dropped. Items inside the overlay are
        // exempt, or each pop-up's own contents would be dropped by its own rectangle.
        if (!inPopup && std::any_of(covered.cbegin(), covered.cend(),
                                    [&](const QRectF &cover) { return cover.intersects(box); }))
            return;
        const QColor background = commonest(box);
        if (!background.isValid())
            return;
        // Inherited opacity folds into alpha: an opaque colour under an accumulated opacity of 0.5
        // becomes half transparent before blending.
        colour.setAlphaF(float(colour.alphaF() * opacity));
        // The ratio is taken between the blend and the background, since a translucent foreground
        // is seen as that blend.
        const QColor seen = Contrast::composite(colour, background);
        readings.append({kind, what, Contrast::ratio(seen, background), minimum});
    }

    void text(QQuickItem *item, qreal opacity) {
        QString what = item->property("text").toString();
        if (what.isEmpty())
            return;
        // Rich-text tags are stripped only for the printed description; font and colour come from
        // the item's properties.
        what.remove(QRegularExpression(QStringLiteral("<[^>]*>")));
        const QFont font = item->property("font").value<QFont>();
        // Point sizes convert at 4/3 pixels per point, so 18 pt is 24 px and 14 pt is about 18.66
        // px, matching the thresholds below.
        const qreal size = font.pixelSize() > 0 ? font.pixelSize() : font.pointSizeF() * 4 / 3;
        // 18 points, or 14 points in bold.
        const bool large = size >= 24 || (size >= 18.66 && font.weight() >= QFont::Bold);
        add(large ? QStringLiteral("large text") : QStringLiteral("text"), what,
            item->property("color").value<QColor>(), opacity, item->mapRectToScene(item->boundingRect()),
            large ? Contrast::large : Contrast::text);
    }

    // The outline drawn by the control's background (a field) or its knob (a slider), against
    // the band just outside it.
    void outline(QQuickItem *control, QQuickItem *outlined, qreal opacity) {
        // Only an outlined item with a border property is read, and borders thinner than 1 are
        // skipped.
        if (!outlined || outlined->property("border").isNull())
            return;
        QObject *border = outlined->property("border").value<QObject *>();
        if (!border || border->property("width").toReal() < 1)
            return;
        const QRectF box = outlined->mapRectToScene(outlined->boundingRect());
        // The band spans the middle third of the box's width and is 2 tall, starting 3 above the
        // top edge, so it samples just outside the border. A 90-wide box at (0,30) gives a band at
        // (30,27), 30×2.
        const QRectF band(box.left() + box.width() / 3, box.top() - 3, box.width() / 3, 2);
        // Falls back to the class name when the control has no object name.
        const QString what = control->objectName().isEmpty()
                                 ? QString::fromUtf8(control->metaObject()->className())
                                 : control->objectName();
        add(QStringLiteral("outline"), what, border->property("color").value<QColor>(),
            opacity * outlined->opacity(), band, Contrast::large);
    }

    void walk(QQuickItem *item, qreal opacity) {
        // A brand mark keeps its own colours, as the guidelines allow.
        if (!item->isVisible() || item->opacity() <= 0 || item->objectName() == QLatin1String("logo"))
            return;
        // Opacity accumulates by multiplication: text at 0.8 inside a parent at 0.5 is read at
        // 0.4.
        opacity *= item->opacity();
        if (item->inherits("QQuickText") || item->inherits("QQuickTextInput"))
            text(item, opacity);
        else if (item->inherits("plimzet::SymbolIcon"))
            add(QStringLiteral("symbol"), item->property("name").toString(),
                item->property("color").value<QColor>(), opacity, item->mapRectToScene(item->boundingRect()),
                Contrast::large);
        // This is a separate if rather than an else, so a text field (a kind of text input) yields
        // both a text reading and an outline reading.
        if (item->inherits("QQuickTextField"))
            outline(item, item->property("background").value<QQuickItem *>(), opacity);
        else if (item->inherits("QQuickSlider"))
            outline(item, item->property("handle").value<QQuickItem *>(), opacity);
        // While walking the overlay's subtree, inPopup is set so pop-up contents skip the coverage
        // test; it is reset once that subtree is done.
        const bool popups = item->inherits("QQuickOverlay");
        inPopup |= popups;
        for (QQuickItem *child : item->childItems())
            walk(child, opacity);
        if (popups)
            inPopup = false;
    }
};

} // namespace

QList<ContrastReading> readContrast(QQuickWindow *window, const QImage &image) {
    // Starts with the image, no readings, no covered areas and outside any pop-up.
    Reader reader{image, {}, {}, false};
    reader.findPopups(window->contentItem());
    // findPopups has already run, so covered is complete before add checks it; the walk starts at
    // full opacity.
    reader.walk(window->contentItem(), 1);
    return reader.readings;
}
