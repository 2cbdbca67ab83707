import QtQuick
import Plimzet.Screens
import QtQuick.Controls.Basic

// A slider over the whole steps 0 … count − 1 with a tick under each step; `index` is written
// back through moved(index) as the nearest whole step.
Slider {
    id: root

    property int count: 5
    property int index: 0
    signal picked(int index)

    from: 0
    to: Math.max(count - 1, 0)
    stepSize: 1
    snapMode: Slider.SnapAlways
    value: index
    implicitHeight: 22
    padding: 0
    hoverEnabled: true
    onMoved: {
        const whole = Math.round(value)
        if (whole !== index)
            picked(whole)
    }

    background: Item {
        Rectangle {
            id: track
            x: 8
            width: Math.max(0, parent.width - 16)
            y: parent.height / 2 - 2
            height: 4
            radius: 2
            color: Theme.cardHover
        }
        Rectangle {
            x: track.x
            y: track.y
            height: track.height
            radius: 2
            width: root.visualPosition * track.width
            color: Theme.accent
        }
        Repeater {
            model: root.count
            Rectangle {
                width: 2
                height: 4
                radius: 1
                x: track.x + (root.count > 1 ? index / (root.count - 1) * track.width : 0) - 1
                y: track.y + track.height + 3
                color: Theme.muted
                opacity: 0.6
            }
        }
    }

    handle: Rectangle {
        x: root.leftPadding + root.visualPosition * (root.availableWidth - width)
        y: root.topPadding + root.availableHeight / 2 - height / 2
        width: 16
        height: 16
        radius: 8
        color: Theme.dark ? "#d8d8dc" : "white"
        border.width: 1
        border.color: Theme.edge
    }

    FocusRing {
        radius: 10
    }
}
