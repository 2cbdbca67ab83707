/*
 * Builds a shape node with its fixed size and corner radius.
 */
#include "overlay/ShapeNode.h"

namespace plimzet {

ShapeNode::ShapeNode(QSizeF size, double cornerRadius)
    : SpriteNode(Kind::shape), m_size(size), m_cornerRadius(cornerRadius) {}

} // namespace plimzet
