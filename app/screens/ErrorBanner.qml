import QtQuick
import Plimzet.Screens
import QtQuick.Layouts

// A message on a tinted, rounded background across the full width, wrapping when long. The
// success and info banners are this banner in other colours. Screen readers take it for an
// alert, which they read out when it appears.
Rectangle {
    id: root

    property string text
    property color tone: Theme.danger
    property real toneOpacity: 0.12
    property color textColor: tone
    property real verticalInset: 6

    Layout.fillWidth: true
    implicitWidth: label.implicitWidth + 20
    implicitHeight: label.contentHeight + 2 * verticalInset
    radius: 5
    color: Qt.rgba(tone.r, tone.g, tone.b, toneOpacity)
    Accessible.role: Accessible.AlertMessage
    Accessible.name: text

    Text {
        id: label
        objectName: "bannerText"
        x: 10
        y: root.verticalInset
        width: root.width - 20
        text: root.text
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font.pixelSize: 12
        color: root.textColor
        Accessible.ignored: true
    }
}
