#pragma once

#include <QList>
#include <QObject>
#include <QRect>

class QScreen;

namespace plimzet {

// The displays the overlays cover, in the platform's order, and which of them is the main one
// (the display holding the focused window, else the primary display). Emits changed() when a
// display is added or removed or changes its geometry.
class DisplayList : public QObject {
    Q_OBJECT
public:
    struct Display {
        QScreen *screen; // null when the display is not a Qt screen (tests)
        QRect frame;     // the display's full frame, in virtual-desktop coordinates
    };

    DisplayList();

    virtual QList<Display> displays() const;
    // Index of the main display in displays(), or -1 when there is none.
    virtual int mainIndex() const;

signals:
    void changed();

private:
    void watch(QScreen *screen);
};

} // namespace plimzet
