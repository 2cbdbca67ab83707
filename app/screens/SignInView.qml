import QtQuick
import Plimzet.Screens
import QtQuick.Controls.Basic
import QtQuick.Layouts

// What the panel shows while nobody is signed in: the two ways to sign in, the wait for the
// browser, the last sign-in error, a row of emojis to try the confetti with, and "Quit". It keeps
// no state: `signInError` and `awaitingCallback` come from the app state, and the sign-in, cancel
// and quit requests go back to it.
ColumnLayout {
    id: root

    property string signInError
    property bool awaitingCallback: false
    readonly property alias viewModel: vm
    signal googleRequested()
    signal appleRequested()
    signal cancelRequested()
    signal quitRequested()

    spacing: 10

    SignInViewModel {
        id: vm
    }

    Text {
        objectName: "signInTitle"
        text: "Plimzet"
        Accessible.role: Accessible.StaticText
        Accessible.name: text
        font.pixelSize: 17
        font.weight: Font.DemiBold
        color: Theme.fg
        Layout.alignment: Qt.AlignHCenter
    }

    RotatingPrompt {
        objectName: "signInPrompt"
        size: 12
        alignment: Text.AlignHCenter
        color: Theme.muted
    }

    Button {
        id: google
        objectName: "googleButton"
        text: "Continue with Google"
        Layout.fillWidth: true
        Layout.topMargin: 4
        topPadding: 8
        bottomPadding: 8
        leftPadding: 16
        rightPadding: 16
        hoverEnabled: true
        Keys.onReturnPressed: clicked()
        Keys.onEnterPressed: clicked()
        onClicked: root.googleRequested()

        contentItem: RowLayout {
            spacing: 10
            Item { Layout.fillWidth: true }
            GoogleGlyph {
                size: 16
                Layout.alignment: Qt.AlignVCenter
            }
            Text {
                text: google.text
                font.pixelSize: 15
                font.weight: Font.DemiBold
                color: "white"
                Layout.alignment: Qt.AlignVCenter
            }
            Item { Layout.fillWidth: true }
        }
        background: Rectangle {
            radius: 7
            readonly property color fill: Theme.fill(Theme.accent)
            color: google.down ? Qt.darker(fill, 1.18) : google.hovered ? Qt.darker(fill, 1.07) : fill
        }
        FocusRing { radius: 9 }
    }

    Button {
        id: apple
        objectName: "appleButton"
        text: "Sign in with Apple"
        Layout.fillWidth: true
        implicitHeight: 38
        hoverEnabled: true
        Keys.onReturnPressed: clicked()
        Keys.onEnterPressed: clicked()
        onClicked: root.appleRequested()

        // White on a dark desktop, black on a light one.
        readonly property color face: Theme.dark ? "white" : "black"
        readonly property color ink: Theme.dark ? "black" : "white"

        contentItem: Text {
            text: apple.text
            font.pixelSize: 15
            font.weight: Font.Medium
            color: apple.ink
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
        }
        background: Rectangle {
            radius: 6
            color: apple.face
            opacity: apple.down ? 0.8 : 1
        }
        FocusRing { radius: 8 }
    }

    // The wait for the browser, with a way out when the browser never opened or its tab is gone.
    RowLayout {
        objectName: "browserWait"
        visible: root.awaitingCallback
        spacing: 8
        Layout.fillWidth: true

        Text {
            objectName: "browserHint"
            text: "Continue in your browser, then come back here."
            Accessible.role: Accessible.StaticText
            Accessible.name: text
            font.pixelSize: 11
            color: Theme.muted
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
            Layout.fillWidth: true
        }
        PanelButton {
            objectName: "cancelSignIn"
            kind: "bordered"
            controlSize: "small"
            text: "Cancel"
            Layout.alignment: Qt.AlignVCenter
            onClicked: root.cancelRequested()
        }
    }

    ErrorBanner {
        objectName: "signInError"
        visible: root.signInError.length > 0
        text: root.signInError
    }

    ColumnLayout {
        objectName: "tryIt"
        spacing: 6
        Layout.topMargin: 18
        Layout.alignment: Qt.AlignHCenter

        Text {
            text: "Try it out — click an emoji:"
            Accessible.role: Accessible.StaticText
            Accessible.name: text
            font.pixelSize: 11
            color: Theme.muted
            Layout.alignment: Qt.AlignHCenter
        }

        RowLayout {
            spacing: 4
            Layout.alignment: Qt.AlignHCenter

            Repeater {
                model: vm.tryEmojis
                delegate: AbstractButton {
                    id: tryButton
                    required property string modelData
                    objectName: "try:" + modelData
                    topPadding: 4
                    bottomPadding: 4
                    leftPadding: 6
                    rightPadding: 6
                    hoverEnabled: true
                    focusPolicy: Qt.TabFocus
                    Keys.onReturnPressed: clicked()
                    Keys.onEnterPressed: clicked()
                    Accessible.name: EmojiNames.name(modelData) || modelData
                    Accessible.description: "Try it out"
                    onClicked: vm.tryEmoji(modelData)
                    contentItem: EmojiLabel {
                        text: tryButton.modelData
                        pixelSize: 26
                        opacity: tryButton.down ? 0.55 : 1
                    }
                    background: Rectangle {
                        radius: 6
                        color: tryButton.hovered ? Theme.card : "transparent"
                    }
                    FocusRing {}
                }
            }
        }
    }

    PanelButton {
        objectName: "quitButton"
        kind: "plain"
        controlSize: "small"
        text: "Quit"
        tint: Theme.muted
        Layout.topMargin: 10
        Layout.alignment: Qt.AlignHCenter
        onClicked: root.quitRequested()
    }
}
