#pragma once

#include "overlay/LabelImageCache.h"
#include "overlay/ShapeNode.h"
#include "overlay/SpriteScene.h"

#include <QPainter>
#include <QRect>
#include <QRegion>
#include <vector>

namespace plimzet {

// Draws a sprite scene with QPainter. prepare() turns the scene into a list of draw items
// (cached label images at whole device pixels, shapes with their transforms) and reports the
// area they cover, so the view repaints only that area; paint() draws the list.
//
// For a surface that cannot blend (a window without a compositor, cut to what it draws), a
// backdrop set with setBackdrop() (a picture of what lies below the surface) changes two things:
// prepare() also works out the cells of a fixed grid that the items' boxes meet (backdropCells()),
// and paint() first copies the backdrop into those cells, so that the items' transparent pixels
// show that picture instead of black.
class SpriteRenderer {
public:
    // Builds the draw list for the scene's current state; returns the covered area in logical
    // pixels of the view.
    QRect prepare(const SpriteScene &scene, qreal dpr);
    // What the prepared items cover, closer than that area: the cells of a coarse grid (in logical
    // pixels) that their boxes meet, as runs along each row, row by row, none overlapping (a
    // banded QRegion), or the box around them when they fill two thirds of it. A frame repaints
    // these cells of this frame and the last one, so that scattered confetti does not make the X
    // server and the compositor redraw the whole screen.
    const QRegion &damage() const { return m_damage; }
    static constexpr int damageGrid = 64;
    void paint(QPainter &painter) const;

    // The picture paint() copies into the cells first, in device pixels of the view; null for
    // none. It must stay valid while it is set; it applies from the next prepare().
    void setBackdrop(const QImage *backdrop) { m_backdrop = backdrop; }
    // With a backdrop, the cells the prepared items meet, in device pixels of the view: runs of
    // whole cells along each row of the grid, row by row, none overlapping, none outside the
    // view. prepare() counts them in the covered area. Empty without a backdrop.
    const std::vector<QRect> &backdropCells() const { return m_cells; }

    // The X server's cost of a window shape grows with the number of distinct edges in it: cells
    // of a 16-pixel grid share their edges and merge into few bands (measured at 420 particles on
    // 1920×1080: about 10 ms of X server CPU per frame for the items' own boxes, 2 ms on the grid).
    static constexpr int backdropGrid = 16;

    // Drops the cached images and the draw list that points into them (the view calls this when
    // its scene has gone quiet and empty).
    void releaseImages() {
        m_items.clear();
        m_images.clear();
    }

private:
    struct Item {
        const QImage *image; // a label image, or null for a shape
        const ShapeNode *shape;
        QPointF topLeft;      // images: logical position, aligned to device pixels
        QTransform transform; // shapes: local (centred, y-down) to view
        double opacity;
    };

    void collect(const SpriteNode &node, QPointF origin, double rotation, double alpha);
    QRect deviceBox(const Item &item) const;
    void collectCells(QSize view);
    void collectDamage(QSize view);
    // Marks the cells of a `grid`-pixel grid over `view` that `boxes` meet, and returns them as
    // runs along each row, row by row.
    std::vector<QRect> markedRuns(int grid, QSize view, const std::vector<QRect> &boxes);

    LabelImageCache m_images;
    std::vector<Item> m_items;
    QRectF m_bounds;
    double m_height = 0;
    qreal m_dpr = 1;
    const QImage *m_backdrop = nullptr;
    std::vector<QRect> m_cells;
    std::vector<unsigned char> m_marks; // one per grid cell of the view, reused between frames
    std::vector<QRect> m_boxes;
    QRegion m_damage;
};

} // namespace plimzet
