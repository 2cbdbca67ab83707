/*
 * Walks the sprite tree into a flat list of draw items, measures what they cover, and paints them.
 * prepare() must run before paint() each frame: it resets the list, bounds, backdrop cells and
 * damage, collects items with accumulated position, rotation and opacity, then derives backdrop
 * cells (device pixels) and the damage region (logical pixels) from the items' boxes. paint()
 * draws items in list order, so list order is stacking order.
 */
#include "overlay/SpriteRenderer.h"

#include "overlay/LabelNode.h"

#include <algorithm>
#include <cmath>

namespace plimzet {

QRect SpriteRenderer::prepare(const SpriteScene &scene, qreal dpr) {
    m_items.clear();
    m_bounds = QRectF();
    m_height = scene.size().height();
    m_dpr = dpr;
    m_cells.clear();
    // Two passes over the root's children put higher layers (the banner) above the confetti.
    for (int pass = 0; pass < 2; ++pass)
        for (const auto &child : scene.children())
            if ((child->zPosition() > 0) == (pass == 1))
                collect(*child, {}, 0, 1);
    // Backdrop cells are worked out before damage so that the damage can include them.
    if (m_backdrop)
        collectCells((scene.size() * dpr).toSize());
    collectDamage(scene.size().toSize());
    return m_bounds.toAlignedRect();
}

std::vector<QRect> SpriteRenderer::markedRuns(int grid, QSize view, const std::vector<QRect> &boxes) {
    // Marks the cells each box meets, then reads the marks back as runs along each row:
    // overlapping boxes share their cells, so every cell comes once.
    std::vector<QRect> runs;
    // Ceiling division, so a partial cell at the right or bottom edge counts: a 1920 by 1080 view
    // on the 64 grid gives 30 columns and 17 rows.
    const int columns = (view.width() + grid - 1) / grid;
    const int rows = (view.height() + grid - 1) / grid;
    if (columns <= 0 || rows <= 0)
        return runs;
    m_marks.assign(static_cast<std::size_t>(columns) * static_cast<std::size_t>(rows), 0);
    for (const QRect &box : boxes) {
        // Boxes wholly off the left or top are skipped; ones off the right or bottom get an empty
        // column or row range and mark nothing.
        if (box.right() < 0 || box.bottom() < 0)
            continue;
        const int left = std::max(0, box.left() / grid), right = std::min(columns - 1, box.right() / grid);
        const int top = std::max(0, box.top() / grid), bottom = std::min(rows - 1, box.bottom() / grid);
        for (int row = top; row <= bottom; ++row)
            std::fill_n(m_marks.begin() + row * columns + left, std::max(0, right - left + 1), 1);
    }
    for (int row = 0; row < rows; ++row) {
        const auto *marks = m_marks.data() + static_cast<std::ptrdiff_t>(row) * columns;
        for (int column = 0; column < columns;) {
            if (!marks[column]) {
                ++column;
                continue;
            }
            const int first = column;
            while (column < columns && marks[column])
                ++column;
            // Three marked cells from column 2 on the 16 grid become the rect at x 32, width 48,
            // height 16.
            runs.emplace_back(first * grid, row * grid, (column - first) * grid, grid);
        }
    }
    return runs;
}

void SpriteRenderer::collectCells(QSize view) {
    m_boxes.clear();
    for (const Item &item : m_items)
        m_boxes.push_back(deviceBox(item));
    m_cells = markedRuns(backdropGrid, view, m_boxes);
    QRect covered;
    for (const QRect &cells : m_cells)
        covered |= cells;
    // Cells are in device pixels; dividing by dpr puts them into the logical bounds prepare()
    // returns.
    m_bounds |= QRectF(QPointF(covered.topLeft()) / m_dpr, QSizeF(covered.size()) / m_dpr);
}

void SpriteRenderer::collectDamage(QSize view) {
    m_boxes.clear();
    for (const Item &item : m_items) {
        const QRect box = deviceBox(item);
        // Each box is converted to logical pixels and rounded outward, since the damage grid runs
        // over the logical view.
        m_boxes.push_back(QRectF(QPointF(box.topLeft()) / m_dpr, QSizeF(box.size()) / m_dpr).toAlignedRect());
    }
    // The cut cells are painted whole (the picture below, then the items).
    for (const QRect &cells : m_cells)
        m_boxes.push_back(
            QRectF(QPointF(cells.topLeft()) / m_dpr, QSizeF(cells.size()) / m_dpr).toAlignedRect());
    const std::vector<QRect> runs = markedRuns(damageGrid, view, m_boxes);
    m_damage = QRegion();
    if (runs.empty())
        return;
    // Each rectangle costs the X server and the compositor a request of its own: cells that fill
    // most of the box around them go as that one box.
    qint64 area = 0;
    QRect box;
    for (const QRect &run : runs) {
        area += qint64(run.width()) * run.height();
        box |= run;
    }
    // Merge when the runs fill over two thirds of their bounding box: 7 cells of area in a 3 by 3
    // cell box pass (21 > 18), 6 do not (18 is not > 18).
    if (area * 3 > qint64(box.width()) * box.height() * 2)
        m_damage = box;
    else
        m_damage.setRects(runs.data(), static_cast<int>(runs.size()));
}

void SpriteRenderer::collect(const SpriteNode &node, QPointF origin, double rotation, double alpha) {
    // Opacity multiplies down the tree, so a node at zero opacity hides its whole subtree and is
    // skipped with its children.
    const double opacity = alpha * node.alpha();
    if (opacity <= 0)
        return;
    // The node's position is in its parent's y-up frame, turned by the parent's rotation.
    const double c = std::cos(rotation), s = std::sin(rotation);
    // A child at (10, 0) under a parent turned by π/2 lands 10 units above the parent's origin.
    const QPointF at = origin + QPointF(c * node.position().x() - s * node.position().y(),
                                        s * node.position().x() + c * node.position().y());
    const double turn = rotation + node.rotation();
    const QPointF centre(at.x(), m_height - at.y()); // view frame, y down

    switch (node.kind()) {
    case SpriteNode::Kind::label: {
        const auto &label = static_cast<const LabelNode &>(node);
        // The accumulated turn goes to the image cache, and paint() draws the returned image
        // without a transform, centred on the node.
        const QImage &image = m_images.image(label, turn, m_dpr);
        const QSizeF size = image.deviceIndependentSize();
        // Snapping the corner to whole device pixels keeps the image from being resampled; at dpr
        // 2, x 10.3 becomes 10.5.
        const QPointF topLeft(std::round((centre.x() - size.width() / 2) * m_dpr) / m_dpr,
                              std::round((centre.y() - size.height() / 2) * m_dpr) / m_dpr);
        m_items.push_back({&image, nullptr, topLeft, {}, opacity});
        m_bounds |= QRectF(topLeft, size);
        break;
    }
    case SpriteNode::Kind::shape: {
        const auto &shape = static_cast<const ShapeNode &>(node);
        QTransform transform;
        transform.translate(centre.x(), centre.y());
        // Negated because the view is y-down, where the scene's counter-clockwise turn is a
        // negative angle.
        transform.rotateRadians(-turn);
        m_items.push_back({nullptr, &shape, {}, transform, opacity});
        const QSizeF size = shape.size();
        // The box grows by one pixel on every side to cover the antialiased outline.
        m_bounds |= transform.mapRect(
            QRectF(-size.width() / 2 - 1, -size.height() / 2 - 1, size.width() + 2, size.height() + 2));
        break;
    }
    case SpriteNode::Kind::container:
    case SpriteNode::Kind::scene:
        break;
    }
    for (const auto &child : node.children())
        collect(*child, at, turn, opacity);
}

QRect SpriteRenderer::deviceBox(const Item &item) const {
    // An image's box is its top-left rounded to device pixels with the image's pixel size; a
    // shape's is its padded rectangle mapped through its transform scaled to device pixels.
    if (item.image)
        return QRect(QPoint(static_cast<int>(std::lround(item.topLeft.x() * m_dpr)),
                            static_cast<int>(std::lround(item.topLeft.y() * m_dpr))),
                     item.image->size());
    const QSizeF size = item.shape->size();
    return (item.transform * QTransform::fromScale(m_dpr, m_dpr))
        .mapRect(QRectF(-size.width() / 2 - 1, -size.height() / 2 - 1, size.width() + 2, size.height() + 2))
        .toAlignedRect();
}

void SpriteRenderer::paint(QPainter &painter) const {
    if (m_backdrop && !m_cells.empty()) {
        // Copied, not blended: the backing store under the cells is transparent.
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        for (const QRect &cells : m_cells)
            painter.drawImage(QRectF(QPointF(cells.topLeft()) / m_dpr, QSizeF(cells.size()) / m_dpr),
                              *m_backdrop, QRectF(cells));
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    }
    double opacity = 1;
    for (const Item &item : m_items) {
        // Opacity is set only when it differs from the previous item's, starting from the
        // painter's default of 1.
        if (item.opacity != opacity) {
            opacity = item.opacity;
            painter.setOpacity(opacity);
        }
        if (item.image) {
            painter.drawImage(item.topLeft, *item.image);
            continue;
        }
        const ShapeNode &shape = *item.shape;
        const QSizeF size = shape.size();
        // save and restore keep this shape's transform, hint, brush and pen from reaching the
        // items drawn after it.
        painter.save();
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setTransform(item.transform, true);
        painter.setBrush(shape.fillColor());
        // A fully transparent stroke draws with no pen at all rather than an invisible one.
        painter.setPen(shape.strokeColor().alpha() ? QPen(shape.strokeColor()) : QPen(Qt::NoPen));
        painter.drawRoundedRect(QRectF(-size.width() / 2, -size.height() / 2, size.width(), size.height()),
                                shape.cornerRadius(), shape.cornerRadius());
        painter.restore();
    }
}

} // namespace plimzet
