import QtQuick
import Plimzet.Screens
import QtQuick.Controls.Basic
import QtQuick.Layouts

// The newest plimzets the user sent or received, all of them or only those with `filterFriend`
// (a Friend, or null). Reloads whenever `historyVersion` changes; back() leaves the list.
ColumnLayout {
    id: root

    property string meId
    property var filterFriend: null
    property int historyVersion: 0
    readonly property alias viewModel: vm
    signal back()

    spacing: 8
    Keys.onEscapePressed: root.back()

    HistoryViewModel {
        id: vm
        meId: root.meId
        filterFriendId: root.filterFriend ? root.filterFriend.id : ""
        filterHandle: root.filterFriend ? root.filterFriend.handle : ""
        historyVersion: root.historyVersion
    }

    PanelButton {
        objectName: "historyBack"
        kind: "plain"
        tint: Theme.muted
        labelSize: 12
        text: "← Back to friends"
        Layout.alignment: Qt.AlignLeft
        onClicked: root.back()
    }

    Text {
        objectName: "historyWith"
        visible: vm.withLine.length > 0
        text: vm.withLine
        textFormat: Text.PlainText
        Accessible.role: Accessible.StaticText
        Accessible.name: text
        font.pixelSize: 11
        color: Theme.muted
    }

    ErrorBanner {
        objectName: "historyError"
        visible: vm.error.length > 0
        text: vm.error
    }

    Text {
        objectName: "historyPlaceholder"
        visible: vm.placeholder.length > 0
        text: vm.placeholder
        textFormat: Text.PlainText
        Accessible.role: Accessible.StaticText
        Accessible.name: text
        font.pixelSize: 12
        color: Theme.muted
        horizontalAlignment: Text.AlignHCenter
        Layout.fillWidth: true
        Layout.topMargin: 20
        Layout.bottomMargin: 20
    }

    ListView {
        id: list
        objectName: "historyList"
        visible: vm.count > 0
        Layout.fillWidth: true
        Layout.preferredHeight: Math.min(contentHeight, 360)
        clip: true
        spacing: 2
        boundsBehavior: Flickable.StopAtBounds
        model: vm
        ScrollBar.vertical: ScrollBar {
            policy: list.contentHeight > list.height ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
            width: 6
            contentItem: Rectangle { implicitWidth: 4; radius: 2; color: Theme.muted; opacity: 0.5 }
        }

        delegate: Item {
            required property string emoji
            required property string firstLine
            required property string secondLine
            width: ListView.view.width
            implicitHeight: row.implicitHeight + 12
            Accessible.role: Accessible.ListItem
            Accessible.name: (EmojiNames.name(emoji) || emoji) + ", " + firstLine + ", " + secondLine

            RowLayout {
                id: row
                x: 8
                y: 6
                width: parent.width - 16
                spacing: 8

                EmojiLabel {
                    text: emoji
                    pixelSize: 24
                    Layout.preferredWidth: 30
                    Layout.preferredHeight: implicitHeight
                    Layout.alignment: Qt.AlignVCenter
                }
                ColumnLayout {
                    spacing: 0
                    Layout.fillWidth: true
                    Text {
                        text: firstLine
                        textFormat: Text.PlainText
                        font.pixelSize: 13
                        font.weight: Font.Medium
                        color: Theme.fg
                        elide: Text.ElideRight
                        maximumLineCount: 1
                        Layout.fillWidth: true
                    }
                    Text {
                        text: secondLine
                        textFormat: Text.PlainText
                        font.pixelSize: 11
                        color: Theme.muted
                        elide: Text.ElideRight
                        maximumLineCount: 1
                        Layout.fillWidth: true
                    }
                }
            }
        }
    }
}
