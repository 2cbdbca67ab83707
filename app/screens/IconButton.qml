import QtQuick
import Plimzet.Screens
import QtQuick.Controls.Basic

// A borderless symbol button: the symbol at size 13 in `tint`, centred in a 24 × 22 frame that is
// all hit area, with `help` as its tooltip and its name for screen readers. Owners react to
// clicked().
AbstractButton {
    id: root

    property string systemName
    property string help
    property color tint: Theme.fg

    implicitWidth: 24
    implicitHeight: 22
    padding: 0
    hoverEnabled: true
    focusPolicy: Qt.TabFocus
    Keys.onReturnPressed: clicked()
    Keys.onEnterPressed: clicked()
    Accessible.name: help

    ToolTip.visible: hovered && help.length > 0
    ToolTip.text: help
    ToolTip.delay: 500

    contentItem: SymbolIcon {
        name: root.systemName
        color: root.tint
        // A 13-point symbol covers about 15 points of its line.
        pointSize: 15
        opacity: root.down ? 0.55 : 1
    }
    background: Item {}

    FocusRing {}
}
