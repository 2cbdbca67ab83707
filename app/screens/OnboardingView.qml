import QtQuick
import Plimzet.Screens
import QtQuick.Layouts

// The first run after signing in: a public handle (its availability looked up while typing) and a
// display name, then the profile is created. created() asks the owner to reload the session, which
// replaces this form; signOutRequested() is the top right "Sign out".
ColumnLayout {
    id: root

    property string suggestedDisplayName
    property string avatarURL
    property bool isRelayEmail: false
    readonly property alias viewModel: vm
    signal created()
    signal signOutRequested()

    spacing: 10

    OnboardingViewModel {
        id: vm
        displayName: root.suggestedDisplayName
        avatarURL: root.avatarURL
        onCreated: root.created()
    }

    RowLayout {
        Layout.fillWidth: true

        Text {
            text: "Pick a handle"
            Accessible.role: Accessible.StaticText
            Accessible.name: text
            font.pixelSize: 17
            font.weight: Font.DemiBold
            color: Theme.fg
        }
        Item { Layout.fillWidth: true }
        PanelButton {
            objectName: "signOutButton"
            kind: "plain"
            text: "Sign out"
            tint: Theme.muted
            onClicked: root.signOutRequested()
        }
    }

    Text {
        text: "Friends can find you by your handle or email."
        Accessible.role: Accessible.StaticText
        Accessible.name: text
        font.pixelSize: 12
        color: Theme.muted
        wrapMode: Text.Wrap
        Layout.fillWidth: true
    }

    InfoBanner {
        objectName: "relayNotice"
        visible: root.isRelayEmail
        text: "With Apple’s Hide My Email, this is a separate account. To use one you already have, sign in with your real email instead."
    }

    ColumnLayout {
        spacing: 4
        Layout.fillWidth: true

        Text {
            text: "Handle"
            font.pixelSize: 11
            color: Theme.muted
        }
        PanelTextField {
            id: handleField
            objectName: "handleField"
            Accessible.name: "Handle"
            Layout.fillWidth: true
            placeholderText: "your_handle"
            text: vm.handle
            onTextEdited: vm.handle = text
            Component.onCompleted: forceActiveFocus()
        }
        Text {
            objectName: "handleStatus"
            text: vm.statusText
            Accessible.role: Accessible.StaticText
            Accessible.name: text
            font.pixelSize: 11
            color: vm.status === OnboardingViewModel.Taken ? Theme.danger
                 : vm.status === OnboardingViewModel.Available ? Theme.success : Theme.muted
        }
    }

    ColumnLayout {
        spacing: 4
        Layout.fillWidth: true

        Text {
            text: "Display name"
            font.pixelSize: 11
            color: Theme.muted
        }
        PanelTextField {
            objectName: "displayNameField"
            Accessible.name: "Display name"
            Layout.fillWidth: true
            placeholderText: "Your name"
            text: vm.displayName
            onTextEdited: vm.displayName = text
        }
    }

    ErrorBanner {
        objectName: "onboardingError"
        visible: vm.error.length > 0
        text: vm.error
    }

    PanelButton {
        objectName: "continueButton"
        kind: "prominent"
        controlSize: "large"
        text: vm.submitLabel
        enabled: vm.canSubmit
        busy: vm.busy
        Layout.fillWidth: true
        onClicked: vm.submit()
    }
}
