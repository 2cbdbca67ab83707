import QtQuick
import Plimzet.Screens
import QtQuick.Controls.Basic

// The panel's push button in three kinds: "prominent" (filled with `tint`, white label),
// "bordered" (a light card with a hairline border) and "plain" (the label alone, in `tint`).
// `controlSize` is "small", "regular" or "large". A disabled button turns grey with a muted
// label; a `busy` one (disable it too) keeps its colours and shows a turning arc before its label,
// so that "Saving…" stays as readable as "Save".
Button {
    id: root

    property string kind: "bordered"
    property string controlSize: "regular"
    property color tint: Theme.accent
    property bool busy: false
    readonly property bool greyed: !enabled && !busy
    property color labelColor: greyed ? Theme.muted : kind === "prominent" ? "white" : kind === "plain" ? Theme.legible(tint) : Theme.fg
    property int labelWeight: Font.Normal
    property int labelSize: controlSize === "small" ? 11 : 13
    property int labelAlignment: Text.AlignHCenter

    implicitHeight: controlSize === "small" ? 20 : controlSize === "large" ? 28 : 24
    implicitWidth: Math.max(controlSize === "small" ? 40 : 60, implicitContentWidth + leftPadding + rightPadding)
    // A busy button lends half its side padding to the arc, so a narrow one keeps its whole label.
    leftPadding: kind === "plain" ? 0 : (controlSize === "small" ? 8 : 12) / (busy ? 2 : 1)
    rightPadding: leftPadding
    topPadding: 0
    bottomPadding: 0
    hoverEnabled: true
    focusPolicy: Qt.TabFocus
    Keys.onReturnPressed: clicked()
    Keys.onEnterPressed: clicked()

    contentItem: Text {
        text: root.text
        font.pixelSize: root.labelSize
        font.weight: root.labelWeight
        color: root.labelColor
        opacity: root.kind === "plain" && root.down ? 0.55 : 1
        horizontalAlignment: root.labelAlignment
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
        // Room for the arc before the label, the two centred together.
        leftPadding: root.busy ? busyArc.width + 5 : 0

        BusySpinner {
            id: busyArc
            visible: root.busy
            color: root.labelColor
            x: Math.max(0, (parent.width - parent.leftPadding - parent.contentWidth) / 2)
            anchors.verticalCenter: parent.verticalCenter
        }
    }

    background: Rectangle {
        visible: root.kind !== "plain"
        radius: root.controlSize === "large" ? 7 : 5
        color: {
            if (root.kind === "prominent" && root.greyed)
                return Theme.cardHover
            if (root.kind === "prominent") {
                const fill = Theme.fill(root.tint)
                return root.down ? Qt.darker(fill, 1.18) : root.hovered && root.enabled ? Qt.darker(fill, 1.07) : fill
            }
            return root.down ? Theme.cardHover : root.hovered && root.enabled ? Qt.rgba(Theme.fg.r, Theme.fg.g, Theme.fg.b, 0.08) : Theme.card
        }
        border.width: root.kind === "bordered" ? 1 : 0
        border.color: Theme.separator
    }

    FocusRing {}
}
