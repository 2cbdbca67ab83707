import QtQuick
import Plimzet.Screens
import QtQuick.Controls.Basic
import QtQuick.Layouts

// Composing a plimzet for one friend: the emoji, intensity, duration and style, a preview on the
// own screens, and the send. `friend` is the Friend to send to; back() leaves the screen and
// sent() follows a successful send.
ColumnLayout {
    id: root

    property var friend
    readonly property alias viewModel: vm
    signal back()
    signal sent()

    spacing: 12
    Keys.onEscapePressed: root.back()

    SendViewModel {
        id: vm
        friendId: root.friend ? root.friend.id : ""
        friendHandle: root.friend ? root.friend.handle : ""
        onSent: root.sent()
    }
    Component.onCompleted: vm.loadSettings()

    PanelButton {
        objectName: "sendHeader"
        kind: "plain"
        tint: Theme.muted
        Layout.alignment: Qt.AlignLeft
        Accessible.name: "Back, sending to @" + vm.friendHandle
        contentItem: Text {
            textFormat: Text.StyledText
            text: "← Sending to <b>@" + vm.friendHandle.replace(/&/g, "&amp;").replace(/</g, "&lt;") + "</b>"
            font.pixelSize: 12
            color: Theme.muted
            verticalAlignment: Text.AlignVCenter
        }
        onClicked: root.back()
    }

    RowLayout {
        Layout.alignment: Qt.AlignHCenter
        spacing: 16

        EmojiLabel {
            objectName: "chosenEmoji"
            text: vm.emoji
            Accessible.role: Accessible.StaticText
            Accessible.name: EmojiNames.name(vm.emoji) || vm.emoji
            pixelSize: 56
            Layout.alignment: Qt.AlignVCenter
        }
        ColumnLayout {
            spacing: 4
            Layout.preferredWidth: 100
            Layout.maximumWidth: 100
            Layout.alignment: Qt.AlignVCenter

            PanelButton {
                objectName: "sendButton"
                kind: "prominent"
                text: vm.sendLabel
                labelWeight: Font.DemiBold
                Layout.fillWidth: true
                enabled: !vm.sending
                busy: vm.sending
                onClicked: vm.send()
            }
            PanelButton {
                objectName: "previewButton"
                kind: "bordered"
                text: "Preview"
                Layout.fillWidth: true
                enabled: !vm.sending
                onClicked: vm.preview()
            }
        }
    }

    ErrorBanner {
        objectName: "sendError"
        visible: vm.error.length > 0
        text: vm.error
    }

    EmojiPicker {
        Layout.fillWidth: true
        selection: vm.emoji
        onPicked: character => vm.emoji = character
    }

    component SettingRow: RowLayout {
        id: settingRow
        property string label
        property int index
        property string valueText
        signal picked(int index)
        spacing: 10
        Layout.fillWidth: true

        Text {
            text: settingRow.label
            font.pixelSize: 11
            color: Theme.muted
            Layout.preferredWidth: 56
        }
        StepSlider {
            objectName: settingRow.label.toLowerCase() + "Slider"
            Layout.fillWidth: true
            count: 5
            index: settingRow.index
            Accessible.name: settingRow.label + ", " + settingRow.valueText
            onPicked: i => settingRow.picked(i)
        }
        Text {
            objectName: settingRow.label.toLowerCase() + "Value"
            text: settingRow.valueText
            font.pixelSize: 11
            color: Theme.fg
            horizontalAlignment: Text.AlignRight
            Layout.preferredWidth: 60
        }
    }

    SettingRow {
        label: "Intensity"
        index: vm.intensityIdx
        valueText: vm.intensityText
        onPicked: i => vm.intensityIdx = i
    }
    SettingRow {
        label: "Duration"
        index: vm.durationIdx
        valueText: vm.durationText
        onPicked: i => vm.durationIdx = i
    }

    RowLayout {
        spacing: 10
        Layout.fillWidth: true

        Text {
            text: "Style"
            font.pixelSize: 11
            color: Theme.muted
            Layout.preferredWidth: 56
        }
        RowLayout {
            spacing: 2
            Layout.fillWidth: true

            // One stop of the Tab order, on the chosen style; the arrow keys choose another.
            Repeater {
                id: styles
                model: vm.styleIcons.length
                // A radio button to screen readers, drawn as a tile.
                RadioButton {
                    id: styleButton
                    required property int index
                    readonly property bool chosen: index === vm.styleIdx
                    function choose(step) {
                        const next = Math.max(0, Math.min(styles.count - 1, index + step))
                        // The focus moves first: the focused button cannot leave the Tab order.
                        styles.itemAt(next).forceActiveFocus(Qt.TabFocusReason)
                        vm.styleIdx = next
                    }
                    objectName: "style" + index
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    implicitHeight: 24
                    hoverEnabled: true
                    focusPolicy: chosen ? Qt.TabFocus : Qt.NoFocus
                    checkable: false
                    checked: chosen
                    indicator: null
                    padding: 0
                    Keys.onLeftPressed: choose(-1)
                    Keys.onUpPressed: choose(-1)
                    Keys.onRightPressed: choose(1)
                    Keys.onDownPressed: choose(1)
                    Accessible.name: vm.styleLabels[index]
                    ToolTip.visible: hovered
                    ToolTip.text: vm.styleLabels[index]
                    ToolTip.delay: 500
                    onClicked: vm.styleIdx = index
                    background: Rectangle {
                        radius: 4
                        color: styleButton.chosen ? Theme.fill(Theme.accent) : Theme.card
                    }
                    contentItem: Text {
                        text: vm.styleIcons[styleButton.index]
                        font.pixelSize: 14
                        color: styleButton.chosen ? "white" : Theme.muted
                        horizontalAlignment: Text.AlignHCenter
                        verticalAlignment: Text.AlignVCenter
                        Accessible.ignored: true
                    }
                    FocusRing {}
                }
            }
        }
    }
}
