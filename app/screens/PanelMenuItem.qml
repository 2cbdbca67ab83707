import QtQuick
import Plimzet.Screens
import QtQuick.Controls.Basic

// One row of a PanelMenu: the label at 13 points, filled with the accent colour under the pointer.
// A checkable row shows a check mark at its right end while checked.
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
        rightPadding: root.checkable ? 18 : 0
    }
    indicator: Text {
        objectName: "checkMark"
        visible: root.checkable && root.checked
        x: root.width - root.rightPadding - width
        anchors.verticalCenter: parent.verticalCenter
        text: "✓"
        font.pixelSize: 13
        font.weight: Font.DemiBold
        color: root.highlighted ? "white" : Theme.fg
    }
    background: Rectangle {
        radius: 4
        color: root.highlighted ? Theme.accent : "transparent"
    }
}
