import QtQuick
import Plimzet.Screens
import QtQuick.Controls.Basic
import QtQuick.Layouts

// The friends tab: the list of friends and pending requests, the add-friend form and the removal
// confirmation, one at a time. The lists come in from the app state; refreshRequested() asks for
// them to be reloaded after each change that succeeded. friendSelected(friend) opens the send
// screen, historyRequested(friend) the history with that friend. `addOpen` is the owner's.
Item {
    id: root

    property var friends: []
    property var incoming: []
    property var outgoing: []
    property bool friendsLoaded: false
    property string friendsError
    property bool addOpen: false
    readonly property alias viewModel: vm
    signal refreshRequested()
    signal friendSelected(var person)
    signal historyRequested(var person)

    implicitWidth: 296
    implicitHeight: stack.implicitHeight
    // Escape leaves the add form or the removal question; on the list it goes on to the panel.
    Keys.onEscapePressed: event => {
        if (vm.mode === "add")
            vm.closeAddForm()
        else if (vm.mode === "remove" && !vm.removing)
            vm.cancelRemove()
        else
            event.accepted = false
    }

    FriendsViewModel {
        id: vm
        friends: root.friends
        incoming: root.incoming
        outgoing: root.outgoing
        friendsLoaded: root.friendsLoaded
        friendsError: root.friendsError
        addOpen: root.addOpen
        onAddOpenChanged: root.addOpen = addOpen
        onRefreshRequested: root.refreshRequested()
        onFriendSelected: person => root.friendSelected(person)
        onHistoryRequested: person => root.historyRequested(person)
    }

    Item {
        id: stack
        width: root.width
        implicitHeight: vm.mode === "remove" ? removeForm.implicitHeight + 8
                      : vm.mode === "add" ? addForm.implicitHeight : mainList.implicitHeight

        ColumnLayout {
            id: mainList
            objectName: "friendsList"
            visible: vm.mode === "list"
            width: parent.width
            spacing: 8
            // Back from a form that had the keyboard, the list has it.
            onVisibleChanged: {
                const first = nextItemInFocusChain(true)
                if (visible && root.activeFocus && first)
                    first.forceActiveFocus(Qt.TabFocusReason)
            }

            ErrorBanner {
                objectName: "rowError"
                visible: vm.rowError.length > 0
                text: vm.rowError
            }

            ColumnLayout {
                objectName: "loadError"
                visible: vm.showLoadError
                spacing: 8
                Layout.fillWidth: true
                Layout.topMargin: vm.hasAny ? 0 : 12
                Layout.bottomMargin: vm.hasAny ? 0 : 12

                ErrorBanner {
                    text: "Couldn’t load your friends. " + vm.friendsError
                }
                PanelButton {
                    objectName: "retryLoad"
                    text: "Try again"
                    Layout.alignment: Qt.AlignHCenter
                    onClicked: vm.retryLoad()
                }
            }

            Text {
                objectName: "friendsLoading"
                visible: vm.showLoading
                text: "Loading…"
                Accessible.role: Accessible.StaticText
                Accessible.name: text
                font.pixelSize: 12
                color: Theme.muted
                horizontalAlignment: Text.AlignHCenter
                Layout.fillWidth: true
                Layout.topMargin: 20
                Layout.bottomMargin: 20
            }

            RotatingPrompt {
                objectName: "friendsPrompt"
                visible: vm.showPrompt
                size: 11
                alignment: Text.AlignLeft
                color: Theme.muted
            }

            ListView {
                id: list
                objectName: "friendRows"
                visible: vm.hasAny
                Layout.fillWidth: true
                Layout.preferredHeight: Math.min(contentHeight, 360)
                clip: true
                spacing: 2
                boundsBehavior: Flickable.StopAtBounds
                model: vm.rows
                ScrollBar.vertical: ScrollBar {
                    policy: list.contentHeight > list.height ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
                    width: 6
                    contentItem: Rectangle { implicitWidth: 4; radius: 2; color: Theme.muted; opacity: 0.5 }
                }
                delegate: Loader {
                    required property int index
                    required property string kind
                    required property string rowId
                    required property string title
                    required property string subtitle
                    required property string avatarUrl
                    required property string personId
                    width: ListView.view.width
                    sourceComponent: kind === "friend" ? friendRow : requestRow
                }
            }

            PanelButton {
                objectName: "addFirstFriend"
                visible: vm.showAddFirst
                kind: "prominent"
                text: "Add your first friend"
                Layout.alignment: Qt.AlignHCenter
                Layout.topMargin: 8
                Layout.bottomMargin: 8
                onClicked: root.addOpen = true
            }

            SuccessBanner {
                objectName: "addSuccess"
                visible: vm.addSuccess.length > 0
                text: vm.addSuccess
            }
        }

        ColumnLayout {
            id: addForm
            objectName: "addForm"
            visible: vm.mode === "add"
            width: parent.width
            spacing: 8

            PanelTextField {
                id: addField
                objectName: "addField"
                Layout.fillWidth: true
                placeholderText: "email or @handle"
                text: vm.addQuery
                onTextEdited: vm.addQuery = text
                onAccepted: vm.submitAdd()
            }
            ErrorBanner {
                objectName: "addError"
                visible: vm.addError.length > 0
                text: vm.addError
            }
            RowLayout {
                spacing: 6
                Layout.fillWidth: true
                PanelButton {
                    objectName: "addBack"
                    kind: "bordered"
                    controlSize: "large"
                    text: "Back"
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    onClicked: vm.closeAddForm()
                }
                PanelButton {
                    objectName: "addRequest"
                    kind: "prominent"
                    controlSize: "large"
                    text: vm.requestLabel
                    enabled: vm.canRequest
                    busy: vm.sending
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    onClicked: vm.submitAdd()
                }
            }
            onVisibleChanged: if (visible) addField.forceActiveFocus()
        }

        ColumnLayout {
            id: removeForm
            objectName: "removeForm"
            visible: vm.mode === "remove"
            y: 8
            width: parent.width
            spacing: 10
            onVisibleChanged: if (visible && root.activeFocus) removeCancel.forceActiveFocus(Qt.TabFocusReason)

            Text {
                objectName: "removeQuestion"
                Layout.fillWidth: true
                wrapMode: Text.Wrap
                textFormat: Text.StyledText
                text: "Remove <b>@" + vm.removeHandle.replace(/&/g, "&amp;").replace(/</g, "&lt;") + "</b> from your friends?"
                Accessible.role: Accessible.StaticText
                Accessible.name: "Remove @" + vm.removeHandle + " from your friends?"
                font.pixelSize: 13
                color: Theme.fg
            }
            Text {
                text: "You can always add them back later."
                Accessible.role: Accessible.StaticText
                Accessible.name: text
                font.pixelSize: 11
                color: Theme.muted
            }
            ErrorBanner {
                objectName: "removeError"
                visible: vm.rowError.length > 0
                text: vm.rowError
            }
            RowLayout {
                spacing: 6
                Layout.fillWidth: true
                PanelButton {
                    id: removeCancel
                    objectName: "removeCancel"
                    kind: "bordered"
                    controlSize: "large"
                    text: "Cancel"
                    enabled: !vm.removing
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    onClicked: vm.cancelRemove()
                }
                PanelButton {
                    objectName: "removeConfirm"
                    kind: "prominent"
                    tint: Theme.danger
                    controlSize: "large"
                    text: vm.removeLabel
                    enabled: !vm.removing
                    busy: vm.removing
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    onClicked: vm.confirmRemove()
                }
            }
        }
    }

    Component {
        id: friendRow
        Rectangle {
            id: rowBox
            readonly property string rowId: parent ? parent.rowId : ""
            readonly property bool highlighted: (vm.hoveredId === rowId && rowId.length > 0) || activeFocus
                                                || historyButton.activeFocus || removeButton.activeFocus
            objectName: "friend:" + rowId
            implicitHeight: content.implicitHeight + 12
            radius: 6
            color: highlighted ? Theme.card : "transparent"
            // A row is one stop of the Tab order, then its buttons; Enter or Space opens the send
            // screen. It scrolls into view as it takes the focus.
            activeFocusOnTab: true
            Keys.onReturnPressed: vm.selectFriend(rowId)
            Keys.onEnterPressed: vm.selectFriend(rowId)
            Keys.onSpacePressed: vm.selectFriend(rowId)
            onActiveFocusChanged: if (activeFocus && parent) list.positionViewAtIndex(parent.index, ListView.Contain)
            Accessible.role: Accessible.ListItem
            Accessible.name: parent ? parent.title + ", " + parent.subtitle : ""
            Accessible.focusable: true
            Accessible.onPressAction: vm.selectFriend(rowId)

            FocusRing {
                shown: rowBox.activeFocus
                anchors.margins: 0
            }

            // Hover is followed passively, so moving onto the row's own buttons keeps the row
            // highlighted; the click area lies under the buttons. The buttons show only on a
            // highlighted row but keep their place, so that Shift+Tab reaches them from below.
            HoverHandler {
                onHoveredChanged: hovered ? vm.hoverEnter(rowBox.rowId) : vm.hoverLeave(rowBox.rowId)
            }
            MouseArea {
                anchors.fill: parent
                onClicked: vm.selectFriend(rowBox.rowId)
            }

            RowLayout {
                id: content
                x: 8
                y: 6
                width: parent.width - 16
                spacing: 8

                Avatar {
                    size: 20
                    url: rowBox.parent ? rowBox.parent.avatarUrl : ""
                    name: rowBox.parent ? rowBox.parent.title : ""
                    seed: rowBox.parent ? rowBox.parent.personId : ""
                }
                ColumnLayout {
                    spacing: 0
                    Layout.fillWidth: true
                    Text {
                        text: rowBox.parent ? rowBox.parent.title : ""
                        textFormat: Text.PlainText
                        font.pixelSize: 13
                        font.weight: Font.Medium
                        color: Theme.fg
                        elide: Text.ElideRight
                        maximumLineCount: 1
                        Layout.fillWidth: true
                    }
                    Text {
                        text: rowBox.parent ? rowBox.parent.subtitle : ""
                        textFormat: Text.PlainText
                        font.pixelSize: 11
                        color: Theme.muted
                        elide: Text.ElideRight
                        maximumLineCount: 1
                        Layout.fillWidth: true
                    }
                }
                IconButton {
                    id: historyButton
                    objectName: "history:" + rowBox.rowId
                    opacity: rowBox.highlighted ? 1 : 0
                    systemName: "clock"
                    tint: Theme.muted
                    help: "History with " + (rowBox.parent ? rowBox.parent.subtitle : "")
                    onClicked: vm.viewHistory(rowBox.rowId)
                }
                IconButton {
                    id: removeButton
                    objectName: "remove:" + rowBox.rowId
                    opacity: rowBox.highlighted ? 1 : 0
                    systemName: "xmark"
                    tint: Theme.muted
                    help: "Remove friend"
                    onClicked: vm.askRemove(rowBox.rowId)
                }
            }
        }
    }

    Component {
        id: requestRow
        Item {
            id: requestBox
            readonly property var host: parent
            readonly property bool outgoingRow: host && host.kind === "outgoing"
            objectName: (outgoingRow ? "outgoing:" : "incoming:") + (host ? host.rowId : "")
            implicitHeight: content.implicitHeight + 12
            Accessible.role: Accessible.ListItem
            Accessible.name: host ? host.title + ", " + host.subtitle : ""

            RowLayout {
                id: content
                x: 8
                y: 6
                width: parent.width - 16
                spacing: 8

                Avatar {
                    size: 20
                    url: requestBox.host ? requestBox.host.avatarUrl : ""
                    name: requestBox.host ? requestBox.host.title : ""
                    seed: requestBox.host ? requestBox.host.personId : ""
                }
                ColumnLayout {
                    spacing: 0
                    Layout.fillWidth: true
                    Text {
                        text: requestBox.host ? requestBox.host.title : ""
                        textFormat: Text.PlainText
                        font.pixelSize: 13
                        font.weight: Font.Medium
                        color: Theme.fg
                        elide: Text.ElideRight
                        maximumLineCount: 1
                        Layout.fillWidth: true
                    }
                    Text {
                        text: requestBox.host ? requestBox.host.subtitle : ""
                        textFormat: Text.PlainText
                        font.pixelSize: 11
                        color: Theme.muted
                        elide: Text.ElideRight
                        maximumLineCount: 1
                        Layout.fillWidth: true
                    }
                }
                PanelButton {
                    objectName: requestBox.outgoingRow ? "cancel:" + requestBox.host.rowId : "accept:" + (requestBox.host ? requestBox.host.rowId : "")
                    kind: requestBox.outgoingRow ? "plain" : "prominent"
                    tint: requestBox.outgoingRow ? Theme.danger : Theme.accent
                    controlSize: "small"
                    text: requestBox.outgoingRow ? "Cancel" : "Accept"
                    onClicked: requestBox.outgoingRow ? vm.cancel(requestBox.host.rowId) : vm.accept(requestBox.host.rowId)
                }
            }
        }
    }
}
