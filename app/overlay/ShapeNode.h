/*
 * Declares a sprite node that the renderer draws as a rounded rectangle of fixed size and corner
 * radius, centred on the node; only its fill and outline colours change after construction, and an
 * outline with zero alpha is not drawn.
 */
#pragma once

#include "overlay/SpriteNode.h"

#include <QColor>
#include <QSizeF>

namespace plimzet {

// A rounded rectangle centred on its position, filled and outlined.
class ShapeNode : public SpriteNode {
public:
    ShapeNode(QSizeF size, double cornerRadius);

    QSizeF size() const { return m_size; }
    double cornerRadius() const { return m_cornerRadius; }
    QColor fillColor() const { return m_fillColor; }
    void setFillColor(QColor color) { m_fillColor = color; }
    QColor strokeColor() const { return m_strokeColor; }
    void setStrokeColor(QColor color) { m_strokeColor = color; }

private:
    QSizeF m_size;
    double m_cornerRadius;
    QColor m_fillColor = Qt::transparent;
    QColor m_strokeColor = Qt::white;
};

} // namespace plimzet
