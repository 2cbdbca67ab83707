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
    if (m_backdrop)
        collectCells((scene.size() * dpr).toSize());
    return m_bounds.toAlignedRect();
}

void SpriteRenderer::collectCells(QSize view) {
    // Marks the cells each item's box meets, then reads the marks back as runs along each row:
    // overlapping boxes share their cells, so every cell is cut and copied once.
    const int columns = (view.width() + backdropGrid - 1) / backdropGrid;
    const int rows = (view.height() + backdropGrid - 1) / backdropGrid;
    if (columns <= 0 || rows <= 0)
        return;
    m_marks.assign(static_cast<std::size_t>(columns) * static_cast<std::size_t>(rows), 0);
    for (const Item &item : m_items) {
        const QRect box = deviceBox(item);
        const int left = std::max(0, box.left() / backdropGrid),
                  right = std::min(columns - 1, box.right() / backdropGrid);
        const int top = std::max(0, box.top() / backdropGrid),
                  bottom = std::min(rows - 1, box.bottom() / backdropGrid);
        if (box.right() < 0 || box.bottom() < 0)
            continue;
        for (int row = top; row <= bottom; ++row)
            std::fill_n(m_marks.begin() + row * columns + left, std::max(0, right - left + 1), 1);
    }
    QRect covered;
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
            m_cells.emplace_back(first * backdropGrid, row * backdropGrid, (column - first) * backdropGrid,
                                 backdropGrid);
            covered |= m_cells.back();
        }
    }
    m_bounds |= QRectF(QPointF(covered.topLeft()) / m_dpr, QSizeF(covered.size()) / m_dpr);
}

void SpriteRenderer::collect(const SpriteNode &node, QPointF origin, double rotation, double alpha) {
    const double opacity = alpha * node.alpha();
    if (opacity <= 0)
        return;
    // The node's position is in its parent's y-up frame, turned by the parent's rotation.
    const double c = std::cos(rotation), s = std::sin(rotation);
    const QPointF at = origin + QPointF(c * node.position().x() - s * node.position().y(),
                                        s * node.position().x() + c * node.position().y());
    const double turn = rotation + node.rotation();
    const QPointF centre(at.x(), m_height - at.y()); // view frame, y down

    switch (node.kind()) {
    case SpriteNode::Kind::label: {
        const auto &label = static_cast<const LabelNode &>(node);
        const QImage &image = m_images.image(label, turn, m_dpr);
        const QSizeF size = image.deviceIndependentSize();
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
        transform.rotateRadians(-turn);
        m_items.push_back({nullptr, &shape, {}, transform, opacity});
        const QSizeF size = shape.size();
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
        painter.save();
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setTransform(item.transform, true);
        painter.setBrush(shape.fillColor());
        painter.setPen(shape.strokeColor().alpha() ? QPen(shape.strokeColor()) : QPen(Qt::NoPen));
        painter.drawRoundedRect(QRectF(-size.width() / 2, -size.height() / 2, size.width(), size.height()),
                                shape.cornerRadius(), shape.cornerRadius());
        painter.restore();
    }
}

} // namespace plimzet
