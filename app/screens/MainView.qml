import QtQuick
import Plimzet.Screens
import QtQuick.Controls.Basic
import QtQuick.Layouts

// The signed-in frame: a header with the user's avatar and handle, the title and the actions (add
// friend, Do Not Disturb, the menu), a banner while notifications are denied, and one content
// screen chosen by the navigation of the view model. While the app cannot reach the backend a
// notice says so and what will happen. The app state's values come in as
// properties; what the frame asks of the app goes out as signals.
ColumnLayout {
    id: root

    property var profile
    property bool dnd: false
    property bool notificationsDenied: false
    property bool offline: false
    property var friends: []
    property var incoming: []
    property var outgoing: []
    property bool friendsLoaded: false
    property string friendsError
    property int historyVersion: 0
    // How plimzets move: "system", "calm" or "full".
    property string motion: "system"
    // Whether the desktop starts Plimzet at login (the menu's check mark).
    property bool openAtLogin: false
    readonly property alias viewModel: vm
    // How tall the panel must be while the menu is open: a pop-up cannot reach past its window.
    readonly property real popupExtent: menu.visible ? header.height + menu.height + 8 : 0
    signal dndToggleRequested()
    signal openSettingsRequested()
    signal signOutRequested()
    // The account is gone on the backend: the app signs out and shows the sign-in screen.
    signal accountDeleted()
    signal quitRequested()
    signal openAtLoginToggled()
    signal refreshRequested()
    signal profileRenamed(var profile)
    signal motionChosen(string motion)

    spacing: 0

    MainViewModel {
        id: vm
    }

    Item {
        id: header
        objectName: "header"
        Layout.fillWidth: true
        implicitHeight: Math.max(titleText.implicitHeight, actions.implicitHeight, me.implicitHeight) + 16

        Text {
            id: titleText
            objectName: "mainTitle"
            anchors.centerIn: parent
            text: vm.title
            Accessible.role: Accessible.StaticText
            Accessible.name: text
            font.pixelSize: 13
            font.weight: Font.DemiBold
            color: Theme.fg
        }

        RowLayout {
            x: 10
            width: parent.width - 20
            anchors.verticalCenter: parent.verticalCenter
            spacing: 6

            RowLayout {
                id: me
                spacing: 6

                Avatar {
                    objectName: "headerAvatar"
                    url: root.profile ? root.profile.avatar_url : ""
                    name: (root.profile && root.profile.display_name) || ""
                    seed: (root.profile && root.profile.id) || ""
                    size: 20
                }
                Text {
                    objectName: "headerHandle"
                    text: "@" + (root.profile ? root.profile.handle : "")
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                    font.pixelSize: 12
                    color: Theme.muted
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    Layout.maximumWidth: 90
                }
            }

            Item { Layout.fillWidth: true }

            RowLayout {
                id: actions
                spacing: 2

                IconButton {
                    objectName: "addButton"
                    visible: vm.showAddButton
                    systemName: "plus"
                    help: "Add friend"
                    tint: Theme.muted
                    onClicked: vm.addOpen = true
                }
                IconButton {
                    objectName: "dndButton"
                    systemName: root.dnd ? "bell.slash.fill" : "bell.fill"
                    help: root.dnd ? "Turn off Do Not Disturb" : "Turn on Do Not Disturb"
                    tint: root.dnd ? Theme.accent : Theme.muted
                    onClicked: root.dndToggleRequested()
                }
                AbstractButton {
                    id: menuButton
                    objectName: "menuButton"
                    implicitWidth: 24
                    implicitHeight: 22
                    hoverEnabled: true
                    focusPolicy: Qt.TabFocus
                    Keys.onReturnPressed: clicked()
                    Keys.onEnterPressed: clicked()
                    Accessible.name: "Menu"
                    contentItem: SymbolIcon {
                        name: "ellipsis"
                        color: Theme.muted
                        pointSize: 15
                        opacity: menuButton.down ? 0.55 : 1
                    }
                    background: Item {}
                    onClicked: menu.open()

                    FocusRing {}

                    PanelMenu {
                        id: menu
                        objectName: "mainMenu"
                        y: menuButton.height + 2
                        x: menuButton.width - width

                        PanelMenuItem {
                            objectName: "menuHistory"
                            text: "History"
                            visible: vm.showHistoryItem
                            height: visible ? implicitHeight : 0
                            onTriggered: vm.openHistory()
                        }
                        PanelMenuItem {
                            objectName: "menuChangeHandle"
                            text: "Change handle"
                            onTriggered: vm.openChangeHandle()
                        }
                        PanelMenuItem {
                            objectName: "menuSignOut"
                            text: "Sign out"
                            onTriggered: root.signOutRequested()
                        }
                        PanelMenuItem {
                            objectName: "menuDeleteAccount"
                            text: "Delete account…"
                            visible: vm.showDeleteAccountItem
                            height: visible ? implicitHeight : 0
                            onTriggered: vm.openDeleteAccount()
                        }
                        MenuSeparator {
                            contentItem: Rectangle {
                                implicitHeight: 1
                                color: Theme.separator
                            }
                        }
                        PanelMenuItem {
                            objectName: "menuMotionSystem"
                            text: "Motion: System"
                            marked: root.motion === "system"
                            onTriggered: root.motionChosen("system")
                        }
                        PanelMenuItem {
                            objectName: "menuMotionCalm"
                            text: "Motion: Always Calm"
                            marked: root.motion === "calm"
                            onTriggered: root.motionChosen("calm")
                        }
                        PanelMenuItem {
                            objectName: "menuMotionFull"
                            text: "Motion: Always Full"
                            marked: root.motion === "full"
                            onTriggered: root.motionChosen("full")
                        }
                        MenuSeparator {
                            contentItem: Rectangle {
                                implicitHeight: 1
                                color: Theme.separator
                            }
                        }
                        PanelMenuItem {
                            objectName: "menuOpenAtLogin"
                            text: "Open at Login"
                            marked: root.openAtLogin
                            onTriggered: root.openAtLoginToggled()
                        }
                        PanelMenuItem {
                            objectName: "menuQuit"
                            text: "Quit Plimzet"
                            onTriggered: root.quitRequested()
                        }
                    }
                }
            }
        }
    }

    Rectangle {
        objectName: "notificationsBanner"
        visible: root.notificationsDenied
        color: Theme.card
        Layout.fillWidth: true
        implicitHeight: bannerRow.implicitHeight + 12

        RowLayout {
            id: bannerRow
            x: 12
            width: parent.width - 24
            anchors.verticalCenter: parent.verticalCenter
            spacing: 8

            SymbolIcon {
                name: "bell.slash.fill"
                color: Theme.muted
                pointSize: 13
            }
            Text {
                text: "Notifications are off — plimzets still show on screen."
                Accessible.role: Accessible.AlertMessage
                Accessible.name: text
                font.pixelSize: 11
                color: Theme.muted
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
            PanelButton {
                objectName: "openSettingsButton"
                kind: "plain"
                controlSize: "small"
                text: "Open Settings"
                labelWeight: Font.Medium
                tint: Theme.accent
                Layout.leftMargin: 4
                onClicked: root.openSettingsRequested()
            }
        }
    }

    InfoBanner {
        objectName: "offlineBanner"
        visible: root.offline
        text: "Plimzet is offline. What friends send meanwhile will arrive when it reconnects."
        Layout.leftMargin: 12
        Layout.rightMargin: 12
        Layout.topMargin: 6
    }

    Loader {
        id: content
        objectName: "mainContent"
        Layout.fillWidth: true
        Layout.leftMargin: 12
        Layout.rightMargin: 12
        Layout.topMargin: 6
        Layout.bottomMargin: 12
        Layout.preferredHeight: item ? item.implicitHeight : 0
        // A screen opened from the keyboard goes on from its first field or button.
        onLoaded: {
            const first = item.nextItemInFocusChain(true)
            if (first && content.activeFocus)
                first.forceActiveFocus(Qt.TabFocusReason)
        }
        sourceComponent: vm.content === MainViewModel.DeleteAccount ? deleteAccountScreen
                       : vm.content === MainViewModel.ChangeHandle ? changeHandleScreen
                       : vm.content === MainViewModel.Send ? sendScreen
                       : vm.content === MainViewModel.History ? historyScreen : friendsScreen
    }

    Component {
        id: deleteAccountScreen
        DeleteAccountView {
            handle: root.profile ? root.profile.handle : ""
            onBack: vm.closeDeleteAccount()
            onDeleted: root.accountDeleted()
        }
    }

    Component {
        id: changeHandleScreen
        ChangeHandleView {
            currentHandle: root.profile ? root.profile.handle : ""
            onBack: vm.closeChangeHandle()
            onSaved: profile => {
                root.profileRenamed(profile)
                vm.closeChangeHandle()
            }
        }
    }

    Component {
        id: sendScreen
        SendView {
            friend: vm.selectedFriend
            onBack: vm.closeSend()
            onSent: vm.closeSend()
        }
    }

    Component {
        id: historyScreen
        HistoryView {
            meId: root.profile ? root.profile.id : ""
            filterFriend: vm.historyFilter === undefined ? null : vm.historyFilter
            historyVersion: root.historyVersion
            onBack: vm.historyBack()
        }
    }

    Component {
        id: friendsScreen
        FriendsView {
            friends: root.friends
            incoming: root.incoming
            outgoing: root.outgoing
            friendsLoaded: root.friendsLoaded
            friendsError: root.friendsError
            addOpen: vm.addOpen
            onAddOpenChanged: vm.addOpen = addOpen
            onRefreshRequested: root.refreshRequested()
            onFriendSelected: person => vm.selectFriend(person)
            onHistoryRequested: person => vm.viewHistory(person)
        }
    }
}
