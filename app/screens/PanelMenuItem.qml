import QtQuick
import Plimzet.Screens
import QtQuick.Controls.Basic

// One row of a PanelMenu: the label at 13 points, filled with the accent colour under the pointer.
MenuItem {
    id: root

    implicitHeight: 24
    leftPadding: 10
    rightPadding: 10
    hoverEnabled: true

    contentItem: Text {
        text: root.text
        font.pixelSize: 13
        color: root.highlighted ? "white" : Theme.fg
        verticalAlignment: Text.AlignVCenter
    }
    // Beside the owner's own onTriggered, which a handler here would hide.
    Connections {
        target: root
        function onTriggered() {
            if (root.menu)
                root.menu.chosen = true
        }
    }

    background: Rectangle {
        radius: 4
        color: root.highlighted ? Theme.fill(Theme.accent) : "transparent"
    }
}
