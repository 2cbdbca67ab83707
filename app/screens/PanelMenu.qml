import QtQuick
import Plimzet.Screens
import QtQuick.Controls.Basic

// The panel's pop-up menu: a rounded card in the panel's colours with one highlighted row under
// the pointer. Items are PanelMenuItem and MenuSeparator. Opened from the keyboard and closed
// without a choice (Escape), it gives the focus back to the control it hangs from, its parent.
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

    background: Rectangle {
        implicitWidth: 170
        radius: 7
        color: Theme.background
        border.width: 1
        border.color: Theme.separator
    }
}
