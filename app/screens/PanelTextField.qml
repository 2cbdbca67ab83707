import QtQuick
import Plimzet.Screens
import QtQuick.Controls.Basic

// A single-line field with a rounded border; the border takes the accent colour while focused.
TextField {
    id: root

    implicitHeight: 26
    leftPadding: 8
    rightPadding: 8
    topPadding: 0
    bottomPadding: 0
    verticalAlignment: TextInput.AlignVCenter
    font.pixelSize: 13
    color: Theme.fg
    placeholderTextColor: Theme.muted
    selectionColor: Qt.rgba(Theme.accent.r, Theme.accent.g, Theme.accent.b, 0.35)
    selectedTextColor: Theme.fg
    selectByMouse: true
    Accessible.name: placeholderText

    background: Rectangle {
        radius: 6
        color: Theme.dark ? Qt.rgba(1, 1, 1, 0.07) : Qt.rgba(1, 1, 1, 0.95)
        border.width: root.activeFocus ? 2 : 1
        border.color: root.activeFocus ? Theme.accent : Theme.edge
    }
}
