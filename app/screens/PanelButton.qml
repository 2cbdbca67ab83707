import QtQuick
import Plimzet.Screens
import QtQuick.Controls.Basic

// The panel's push button in three kinds: "prominent" (filled with `tint`, white label),
// "bordered" (a light card with a hairline border) and "plain" (the label alone, in `tint`).
// `controlSize` is "small", "regular" or "large". Disabled buttons are dimmed.
Button {
    id: root

    property string kind: "bordered"
    property string controlSize: "regular"
    property color tint: Theme.accent
    property color labelColor: kind === "prominent" ? "white" : kind === "plain" ? tint : Theme.fg
    property int labelWeight: Font.Normal
    property int labelSize: controlSize === "small" ? 11 : 13
    property int labelAlignment: Text.AlignHCenter

    implicitHeight: controlSize === "small" ? 20 : controlSize === "large" ? 28 : 24
    implicitWidth: Math.max(controlSize === "small" ? 40 : 60, implicitContentWidth + leftPadding + rightPadding)
    leftPadding: kind === "plain" ? 0 : controlSize === "small" ? 8 : 12
    rightPadding: leftPadding
    topPadding: 0
    bottomPadding: 0
    hoverEnabled: true
    focusPolicy: Qt.TabFocus
    opacity: enabled ? 1 : 0.45

    contentItem: Text {
        text: root.text
        font.pixelSize: root.labelSize
        font.weight: root.labelWeight
        color: root.labelColor
        opacity: root.kind === "plain" && root.down ? 0.55 : 1
        horizontalAlignment: root.labelAlignment
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }

    background: Rectangle {
        visible: root.kind !== "plain"
        radius: root.controlSize === "large" ? 7 : 5
        color: {
            if (root.kind === "prominent")
                return root.down ? Qt.darker(root.tint, 1.18) : root.hovered && root.enabled ? Qt.lighter(root.tint, 1.07) : root.tint
            return root.down ? Theme.cardHover : root.hovered && root.enabled ? Qt.rgba(Theme.fg.r, Theme.fg.g, Theme.fg.b, 0.08) : Theme.card
        }
        border.width: root.kind === "bordered" ? 1 : 0
        border.color: Theme.separator
    }
}
