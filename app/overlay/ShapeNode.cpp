#include "ShapeNode.h"

ShapeNode::ShapeNode(QSizeF size, double cornerRadius)
    : SpriteNode(Kind::shape), m_size(size), m_cornerRadius(cornerRadius) {}
