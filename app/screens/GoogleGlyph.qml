import QtQuick
import Plimzet.Screens

// A bold blue "G" on a white rounded square of side size + 6: a brand mark, which keeps its
// own colours and which screen readers skip (the button beside it names it).
Rectangle {
    property real size: 16

    objectName: "logo"
    Accessible.ignored: true
    implicitWidth: size + 6
    implicitHeight: size + 6
    radius: 4
    color: "white"

    Text {
        anchors.centerIn: parent
        text: "G"
        font.pixelSize: parent.size
        font.bold: true
        color: Qt.rgba(0.26, 0.52, 0.96, 1)
    }
}
