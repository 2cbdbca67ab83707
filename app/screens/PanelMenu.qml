import QtQuick
import Plimzet.Screens
import QtQuick.Controls.Basic

// The panel's pop-up menu: a rounded card with one highlighted row under the pointer, lifted off
// the panel by a soft shadow (a few widening translucent rings, a little lower than the card) and,
// in the dark scheme, by a surface lighter than the panel. Items are PanelMenuItem and
// MenuSeparator. Opened from the keyboard and closed without a choice (Escape), it gives the focus
// back to the control it hangs from, its parent.
Menu {
    id: root

    property bool chosen: false
    property bool fromKeyboard: false
    onAboutToShow: {
        chosen = false
        fromKeyboard = parent !== null && parent.visualFocus === true
    }
    onClosed: if (!chosen && fromKeyboard) parent.forceActiveFocus(Qt.TabFocusReason)

    padding: 5
    implicitWidth: 170

    background: Item {
        implicitWidth: 170

        Repeater {
            model: 4
            Rectangle {
                required property int index
                x: -(index + 1)
                y: -(index + 1) + 2
                width: parent.width + 2 * (index + 1)
                height: parent.height + 2 * (index + 1)
                radius: 7 + index + 1
                color: Qt.rgba(0, 0, 0, Theme.dark ? 0.22 : 0.05)
            }
        }
        Rectangle {
            anchors.fill: parent
            radius: 7
            color: Theme.dark ? Qt.lighter(Theme.background, 1.45) : Theme.background
            border.width: 1
            border.color: Theme.separator
        }
    }
}
