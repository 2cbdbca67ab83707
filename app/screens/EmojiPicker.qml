import QtQuick
import Plimzet.Screens
import QtQuick.Controls.Basic
import QtQuick.Layouts

// The searchable emoji grid: eight columns, at most 200 points of it visible at once. The cell
// whose emoji equals `selection` is highlighted; a click emits picked() (the owner decides
// whether it becomes the selection).
ColumnLayout {
    id: root

    property string selection
    property alias query: emojiModel.query
    readonly property alias model: emojiModel
    signal picked(string character)

    spacing: 8

    EmojiPickerModel { id: emojiModel }

    PanelTextField {
        objectName: "emojiSearch"
        Layout.fillWidth: true
        placeholderText: "Search emoji…"
        onTextChanged: emojiModel.query = text
    }

    // Eight columns 2 points apart: the grid reaches 2 points past the field so that each cell,
    // its gap included, is an eighth of it and the last column ends flush with the field. The
    // whole table fills the 200 points, and the area keeps that height while a search narrows the
    // list, so the panel does not change height under the person typing.
    Item {
        objectName: "emojiGridArea"
        Layout.fillWidth: true
        Layout.preferredHeight: 200

        // One stop of the Tab order: the arrow keys move the ring over the cells, Enter or Space
        // picks the emoji under it. The cell under the ring has the focus, so that a screen
        // reader names each emoji as the ring reaches it.
        GridView {
            id: grid
            objectName: "emojiGrid"
            activeFocusOnTab: true
            keyNavigationEnabled: true
            highlightMoveDuration: 0
            Accessible.role: Accessible.List
            Accessible.name: "Emoji"
            // The ring starts on the chosen emoji.
            onActiveFocusChanged: {
                const chosen = emojiModel.characters().indexOf(root.selection)
                if (activeFocus && chosen >= 0)
                    currentIndex = chosen
            }
            width: parent.width + 2
            height: parent.height
            visible: count > 0
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            cellWidth: width / 8
            cellHeight: 32
            model: emojiModel
            ScrollBar.vertical: ScrollBar {
                policy: grid.contentHeight > grid.height ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
                width: 6
                contentItem: Rectangle { implicitWidth: 4; radius: 2; color: Theme.muted; opacity: 0.5 }
            }

            delegate: AbstractButton {
                required property string character
                width: grid.cellWidth - 2
                height: 30
                focusPolicy: Qt.NoFocus
                focus: GridView.isCurrentItem
                Keys.onReturnPressed: clicked()
                Keys.onEnterPressed: clicked()
                Accessible.name: EmojiNames.name(character) || character
                Accessible.selectable: true
                Accessible.selected: character === root.selection
                onClicked: root.picked(character)
                background: Rectangle {
                    radius: 4
                    color: parent.character === root.selection ? Theme.cardHover : "transparent"
                }
                contentItem: EmojiLabel {
                    text: parent.character
                    pixelSize: 20
                }
                FocusRing {
                    shown: parent.activeFocus
                    anchors.margins: 0
                    radius: 4
                }
            }
        }
    }
}
