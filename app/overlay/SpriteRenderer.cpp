#include "overlay/SpriteRenderer.h"

#include "overlay/LabelNode.h"

#include <cmath>

namespace plimzet {

QRect SpriteRenderer::prepare(const SpriteScene &scene, qreal dpr) {
    m_items.clear();
    m_bounds = QRectF();
    m_height = scene.size().height();
    m_dpr = dpr;
    m_gridded = m_backdrop != nullptr;
    // Two passes over the root's children put higher layers (the banner) above the confetti.
    for (int pass = 0; pass < 2; ++pass)
        for (const auto &child : scene.children())
            if ((child->zPosition() > 0) == (pass == 1))
                collect(*child, {}, 0, 1);
    if (m_gridded)
        for (const Item &item : m_items) {
            const QRect box = deviceBox(item);
            m_bounds |= QRectF(QPointF(box.topLeft()) / m_dpr, QSizeF(box.size()) / m_dpr);
        }
    return m_bounds.toAlignedRect();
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
    QRect box;
    if (item.image) {
        box = QRect(QPoint(static_cast<int>(std::lround(item.topLeft.x() * m_dpr)),
                           static_cast<int>(std::lround(item.topLeft.y() * m_dpr))),
                    item.image->size());
    } else {
        const QSizeF size = item.shape->size();
        box = (item.transform * QTransform::fromScale(m_dpr, m_dpr))
                  .mapRect(QRectF(-size.width() / 2 - 1, -size.height() / 2 - 1, size.width() + 2,
                                  size.height() + 2))
                  .toAlignedRect();
    }
    if (!m_gridded)
        return box;
    const auto down = [](int v) {
        return v >= 0 ? v / backdropGrid * backdropGrid
                      : -((-v + backdropGrid - 1) / backdropGrid) * backdropGrid;
    };
    return QRect(QPoint(down(box.left()), down(box.top())),
                 QPoint(down(box.right()) + backdropGrid - 1, down(box.bottom()) + backdropGrid - 1));
}

void SpriteRenderer::itemBoxes(std::vector<QRect> &out, const QRect &clip) const {
    for (const Item &item : m_items)
        if (const QRect box = deviceBox(item); box.intersects(clip))
            out.push_back(box);
}

void SpriteRenderer::paint(QPainter &painter) const {
    if (m_backdrop && m_gridded) {
        // Copied, not blended: the backing store under the boxes is transparent.
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        for (const Item &item : m_items) {
            const QRect box = deviceBox(item);
            painter.drawImage(QRectF(QPointF(box.topLeft()) / m_dpr, QSizeF(box.size()) / m_dpr), *m_backdrop,
                              QRectF(box));
        }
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
