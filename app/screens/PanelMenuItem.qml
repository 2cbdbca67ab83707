import QtQuick
import Plimzet.Screens
import QtQuick.Controls.Basic

// One row of a PanelMenu: the label at 13 points, filled with the accent colour under the pointer;
// a marked row (the chosen one of a group) carries a check mark at its end.
MenuItem {
    id: root

    property bool marked: false

    implicitHeight: 24
    leftPadding: 10
    rightPadding: marked ? 26 : 10
    hoverEnabled: true

    contentItem: Text {
        text: root.text
        font.pixelSize: 13
        color: root.highlighted ? "white" : Theme.fg
        verticalAlignment: Text.AlignVCenter
    }
    indicator: Text {
        objectName: "checkMark"
        visible: root.marked
        x: root.width - width - 10
        anchors.verticalCenter: parent.verticalCenter
        text: "✓"
        font.pixelSize: 13
        font.weight: Font.DemiBold
        color: root.highlighted ? "white" : Theme.fg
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
