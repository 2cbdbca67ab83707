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

        GridView {
            id: grid
            objectName: "emojiGrid"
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
                onClicked: root.picked(character)
                background: Rectangle {
                    radius: 4
                    color: parent.character === root.selection ? Theme.cardHover : "transparent"
                }
                contentItem: EmojiLabel {
                    text: parent.character
                    pixelSize: 20
                }
            }
        }
    }
}
