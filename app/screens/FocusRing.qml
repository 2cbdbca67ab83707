import QtQuick
import Plimzet.Screens

// The keyboard focus ring: a 2-point outline in the accent colour just around its parent, shown
// while `shown` (by default while the parent, a control, has the focus from the keyboard).
Rectangle {
    property bool shown: parent ? parent.visualFocus === true : false

    anchors.fill: parent
    anchors.margins: -2
    radius: 6
    color: "transparent"
    border.width: 2
    border.color: Theme.accent
    visible: shown
    z: 100
}
