import QtQuick
import Plimzet.Screens

// A bold blue "G" on a white rounded square of side size + 6.
Rectangle {
    property real size: 16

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
