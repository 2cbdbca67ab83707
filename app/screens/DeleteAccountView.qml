import QtQuick
import Plimzet.Screens
import QtQuick.Layouts

// Confirming that the account goes: what is deleted, that it cannot be undone, and the deletion
// itself. deleted() once the backend has removed the account (the owner signs out); back() leaves
// without a change.
ColumnLayout {
    id: root

    property string handle
    readonly property alias viewModel: vm
    signal back()
    signal deleted()

    spacing: 10
    Keys.onEscapePressed: if (!vm.busy) root.back()

    DeleteAccountViewModel {
        id: vm
        onDeleted: root.deleted()
    }

    ColumnLayout {
        spacing: 3
        Layout.fillWidth: true
        Layout.topMargin: 2

        Text {
            objectName: "deleteQuestion"
            Layout.fillWidth: true
            wrapMode: Text.Wrap
            text: "Delete your account?"
            Accessible.role: Accessible.StaticText
            Accessible.name: text
            font.pixelSize: 13
            font.weight: Font.DemiBold
            color: Theme.fg
        }
        Text {
            objectName: "deleteIntro"
            Layout.fillWidth: true
            wrapMode: Text.Wrap
            textFormat: Text.StyledText
            text: "All of <b>@" + root.handle.replace(/&/g, "&amp;").replace(/</g, "&lt;")
                  + "</b> goes, for you and your friends:"
            Accessible.role: Accessible.StaticText
            Accessible.name: "All of @" + root.handle + " goes, for you and your friends:"
            font.pixelSize: 11
            color: Theme.muted
        }
    }

    Rectangle {
        objectName: "deleteList"
        Layout.fillWidth: true
        implicitHeight: list.implicitHeight + 16
        radius: 6
        color: Theme.card

        ColumnLayout {
            id: list
            x: 10
            y: 8
            width: parent.width - 20
            spacing: 5

            Repeater {
                model: ["Your profile and handle",
                        "Your friendships and friend requests",
                        "The plimzets you sent and received",
                        "Your blocks and mutes",
                        "Your sign-ins on every device"]
                RowLayout {
                    required property string modelData
                    spacing: 7
                    Layout.fillWidth: true

                    Rectangle {
                        implicitWidth: 4
                        implicitHeight: 4
                        radius: 2
                        color: Theme.danger
                        Layout.alignment: Qt.AlignVCenter
                    }
                    Text {
                        text: modelData
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                        font.pixelSize: 12
                        color: Theme.fg
                        wrapMode: Text.Wrap
                        Layout.fillWidth: true
                    }
                }
            }
        }
    }

    Text {
        objectName: "deleteWarning"
        Layout.fillWidth: true
        wrapMode: Text.Wrap
        textFormat: Text.StyledText
        text: "<b>This can’t be undone.</b> Signing in again later starts a new, empty account."
        Accessible.role: Accessible.StaticText
        Accessible.name: "This can’t be undone. Signing in again later starts a new, empty account."
        font.pixelSize: 11
        color: Theme.muted
    }

    ErrorBanner {
        objectName: "deleteError"
        visible: vm.error.length > 0
        text: vm.error
    }

    RowLayout {
        spacing: 6
        Layout.fillWidth: true

        PanelButton {
            objectName: "deleteCancel"
            kind: "bordered"
            controlSize: "large"
            text: "Cancel"
            enabled: !vm.busy
            Layout.fillWidth: true
            Layout.preferredWidth: 1
            onClicked: root.back()
        }
        PanelButton {
            objectName: "deleteConfirm"
            kind: "prominent"
            tint: Theme.danger
            controlSize: "large"
            text: vm.deleteLabel
            enabled: !vm.busy
            busy: vm.busy
            Layout.fillWidth: true
            Layout.preferredWidth: 1
            onClicked: vm.confirm()
        }
    }
}
