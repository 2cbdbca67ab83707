import QtQuick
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

    GridView {
        id: grid
        objectName: "emojiGrid"
        Layout.fillWidth: true
        Layout.preferredHeight: Math.min(contentHeight, 200)
        visible: count > 0
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        cellWidth: (width + 2) / 8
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
            contentItem: Text {
                text: parent.character
                font.pixelSize: 20
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
            }
        }
    }
}
