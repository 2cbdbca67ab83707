import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Plimzet.Core
import Plimzet.Screens

// The panel's content: the screen for the session's phase, 320 points wide, "Loading…" until the
// first phase is known. Creating it starts the session. Leaving a phase discards its screen, so
// coming back to a phase builds it afresh; a new profile in the ready phase (a changed handle)
// keeps the main screen as it is. quitRequested() is the sign-in screen's "Quit" and the main
// menu's "Quit Plimzet". Escape that no screen takes (from the sign-in screen, the first-run
// form or the friends list) asks for the panel to close with closeRequested(); each new screen
// starts with the keyboard focus on its first field or button, and so does focusFirst().
Rectangle {
    id: root

    signal quitRequested()
    signal closeRequested()

    // The first text field in the Tab order, else the first stop.
    function focusFirst() {
        const first = root.nextItemInFocusChain(true)
        if (!first || first === root)
            return
        let pick = first
        for (let item = first, steps = 0; item && steps < 100; item = item.nextItemInFocusChain(true), ++steps) {
            if (steps > 0 && item === first)
                break
            if (item.placeholderText !== undefined) {
                pick = item
                break
            }
        }
        pick.forceActiveFocus(Qt.TabFocusReason)
    }

    implicitWidth: 320
    implicitHeight: Math.ceil(Math.max(screen.implicitHeight, screen.item && screen.item.popupExtent ? screen.item.popupExtent : 0))
    width: 320
    height: implicitHeight
    color: Theme.background
    // A hairline keeps the frameless panel apart from what lies behind it.
    border.width: 1
    border.color: Theme.separator

    Component.onCompleted: AppState.start()
    focus: true
    Keys.onEscapePressed: root.closeRequested()

    Loader {
        id: screen
        objectName: "phaseScreen"
        width: root.width
        // After the layout of the new screen, so that what it hides is skipped.
        onLoaded: Qt.callLater(root.focusFirst)
        sourceComponent: {
            switch (AppState.phase) {
            case AppState.SignedOut:
                return signedOut
            case AppState.NeedsOnboarding:
                return needsOnboarding
            case AppState.Ready:
                return ready
            default:
                return loading
            }
        }
    }

    Component {
        id: loading
        Item {
            objectName: "loadingView"
            implicitHeight: loadingColumn.implicitHeight + 48
            ColumnLayout {
                id: loadingColumn
                x: 24
                y: 24
                width: parent.width - 48
                spacing: 10
                BusyIndicator {
                    running: true
                    implicitWidth: 28
                    implicitHeight: 28
                    Layout.alignment: Qt.AlignHCenter
                }
                Text {
                    objectName: "loadingText"
                    text: AppState.offline ? "Plimzet is offline. It will connect as soon as the network is back." : "Loading…"
                    font.pixelSize: 12
                    color: Theme.muted
                    wrapMode: Text.Wrap
                    horizontalAlignment: Text.AlignHCenter
                    Layout.fillWidth: true
                    Layout.alignment: Qt.AlignHCenter
                }
            }
        }
    }

    Component {
        id: signedOut
        Item {
            implicitHeight: signIn.implicitHeight + 48
            SignInView {
                id: signIn
                objectName: "signInView"
                x: 24
                y: 24
                width: parent.width - 48
                signInError: AppState.signInError
                awaitingCallback: AppState.awaitingCallback
                onGoogleRequested: AppState.signIn()
                onAppleRequested: AppState.signInWithApple()
                onCancelRequested: AppState.cancelSignIn()
                onQuitRequested: root.quitRequested()
            }
        }
    }

    Component {
        id: needsOnboarding
        Item {
            implicitHeight: onboarding.implicitHeight + 24
            OnboardingView {
                id: onboarding
                objectName: "onboardingView"
                x: 12
                y: 12
                width: parent.width - 24
                suggestedDisplayName: AppState.suggestedDisplayName
                avatarURL: AppState.avatarURL
                isRelayEmail: AppState.isRelayEmail
                onCreated: AppState.loadAuth().then(function() { onboarding.viewModel.finishSubmit() })
                onSignOutRequested: AppState.signOut()
            }
        }
    }

    Component {
        id: ready
        MainView {
            objectName: "mainView"
            width: root.width
            profile: AppState.profile
            dnd: AppState.dnd
            notificationsDenied: Notifications.denied
            offline: AppState.offline
            friends: AppState.friends
            incoming: AppState.incoming
            outgoing: AppState.outgoing
            friendsLoaded: AppState.friendsLoaded
            friendsError: AppState.friendsError
            historyVersion: AppState.historyVersion
            motion: Motion.choice
            onMotionChosen: choice => Motion.choice = choice
            openAtLogin: LoginItem.enabled
            onOpenAtLoginToggled: LoginItem.enabled = !LoginItem.enabled
            onDndToggleRequested: AppState.toggleDnd()
            onOpenSettingsRequested: Notifications.openSettings()
            onSignOutRequested: AppState.signOut()
            // The backend refuses to sign out a deleted account; the local session goes anyway.
            onAccountDeleted: AppState.signOut()
            onQuitRequested: root.quitRequested()
            onRefreshRequested: AppState.refreshFriendsAndRequests()
            onProfileRenamed: profile => AppState.setReadyProfile(profile)
            Component.onCompleted: Notifications.refresh()
            // A clicked notification opens the panel on what it is about.
            Connections {
                target: AppState
                function onScreenRequested(screen) {
                    if (screen === "history")
                        parent.viewModel.openHistory()
                    else
                        parent.viewModel.openFriends()
                }
            }
        }
    }
}
