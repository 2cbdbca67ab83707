import QtQuick
import Plimzet.Screens
import QtQuick.Layouts

// One line picked at random from the app's prompts, replaced by another every `interval` ms
// while shown (a view shown again keeps its line and waits a full interval). The line shrinks
// to 0.75 of `size` before it is cut.
Item {
    id: root

    property real size: 11
    property int alignment: Text.AlignLeft
    property color color: Theme.muted
    property int interval: 10000
    property string prompt: PromptSource.random("")

    function rotate() {
        fade.restart()
    }

    Layout.fillWidth: true
    implicitWidth: label.implicitWidth
    implicitHeight: Math.ceil(root.size * 1.35)

    Text {
        id: label
        objectName: "promptText"
        anchors.fill: parent
        text: root.prompt
        font.pixelSize: root.size
        fontSizeMode: Text.HorizontalFit
        minimumPixelSize: Math.max(1, Math.floor(root.size * 0.75))
        maximumLineCount: 1
        elide: Text.ElideRight
        color: root.color
        horizontalAlignment: root.alignment
        verticalAlignment: Text.AlignVCenter
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }

    SequentialAnimation {
        id: fade
        NumberAnimation { target: label; property: "opacity"; to: 0; duration: 125; easing.type: Easing.InOutQuad }
        ScriptAction { script: root.prompt = PromptSource.random(root.prompt) }
        NumberAnimation { target: label; property: "opacity"; to: 1; duration: 125; easing.type: Easing.InOutQuad }
    }

    Timer {
        interval: root.interval
        repeat: true
        running: root.visible
        onTriggered: root.rotate()
    }
}
