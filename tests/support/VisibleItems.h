#pragma once

#include <QQuickItem>
#include <functional>

// The first item, depth first from `item`, that is visible with all its ancestors and matches;
// null when none does. Shared by the tests that drive screens through their items.
inline QQuickItem *findVisibleItem(QQuickItem *item, const std::function<bool(QQuickItem *)> &matches) {
    if (!item || !item->isVisible())
        return nullptr;
    if (matches(item))
        return item;
    for (QQuickItem *child : item->childItems()) {
        if (QQuickItem *found = findVisibleItem(child, matches))
            return found;
    }
    return nullptr;
}
