#pragma once

#include <QImage>
#include <QObject>
#include <QPointF>
#include <QQmlEngine>
#include <QStringList>
#include <memory>

class QQuickItem;
class QQuickWindow;

// One screen of the panel in a real window: 320 points wide, the screen inset 12 left and right,
// 6 above and 12 below on the panel background, the window's height following the screen's.
// `declaration` is the QML of the screen, e.g. "SendView { }"; it becomes the object named
// "screen". Input goes through the window as a person's would.
class ScreenHost {
public:
    explicit ScreenHost(const QString &declaration);
    ~ScreenHost();

    QQuickWindow *window() const { return m_window; }
    QQuickItem *screen() const { return m_screen; }
    QObject *viewModel() const;
    QQmlEngine &engine() { return m_engine; }

    // Lets bindings, layouts and pending work settle, then draws a frame.
    void settle(int ms = 30);
    QImage grab();

    // The texts of every visible text item (and button label), in item-tree order.
    QStringList visibleTexts() const;
    bool showsText(const QString &text) const { return visibleTexts().contains(text); }
    // The visible item with this objectName (not one drawn fully transparent), or null.
    QQuickItem *find(const QString &objectName) const;
    // Buttons by their label text, visible ones only.
    QQuickItem *button(const QString &label) const;

    void hover(QQuickItem *item, QPointF offset = QPointF(-1, -1));
    void click(QQuickItem *item, QPointF offset = QPointF(-1, -1));
    // Focuses the field, selects what it holds and types `text` into it.
    void typeInto(QQuickItem *field, const QString &text);
    void pressReturn();

private:
    QPointF scenePoint(QQuickItem *item, QPointF offset) const;

    QQmlEngine m_engine;
    QQuickWindow *m_window = nullptr;
    QQuickItem *m_screen = nullptr;
};

// Whether an item and all its ancestors are visible.
bool effectivelyVisible(const QQuickItem *item);
