import QtQuick
import Plimzet.Screens
import QtQuick.Layouts

// Replacing the user's handle. saved(profile) carries the updated profile (the owner makes it the
// app's ready profile and closes the form); back() leaves without a change.
ColumnLayout {
    id: root

    property string currentHandle
    readonly property alias viewModel: vm
    signal back()
    signal saved(var profile)

    spacing: 8
    Keys.onEscapePressed: if (!vm.busy) root.back()

    ChangeHandleViewModel {
        id: vm
        currentHandle: root.currentHandle
        onBack: root.back()
        onSaved: profile => root.saved(profile)
    }

    Text {
        objectName: "handleIntro"
        Layout.fillWidth: true
        wrapMode: Text.Wrap
        textFormat: Text.StyledText
        text: "Your current handle is <b>@" + root.currentHandle.replace(/&/g, "&amp;").replace(/</g, "&lt;")
              + "</b>. Changing it frees the old one for someone else."
        Accessible.role: Accessible.StaticText
        Accessible.name: "Your current handle is @" + root.currentHandle + ". Changing it frees the old one for someone else."
        font.pixelSize: 11
        color: Theme.muted
    }

    PanelTextField {
        objectName: "handleField"
        Layout.fillWidth: true
        placeholderText: "new handle"
        text: vm.value
        onTextEdited: vm.value = text
    }

    ErrorBanner {
        objectName: "handleError"
        visible: vm.error.length > 0
        text: vm.error
    }

    RowLayout {
        spacing: 6
        Layout.fillWidth: true

        PanelButton {
            objectName: "handleBack"
            kind: "bordered"
            controlSize: "large"
            text: "Back"
            enabled: !vm.busy
            Layout.fillWidth: true
            Layout.preferredWidth: 1
            onClicked: root.back()
        }
        PanelButton {
            objectName: "handleSave"
            kind: "prominent"
            controlSize: "large"
            text: vm.saveLabel
            enabled: vm.canSave
            busy: vm.busy
            Layout.fillWidth: true
            Layout.preferredWidth: 1
            onClicked: vm.save()
        }
    }
}
