import QtQuick
import Plimzet.Screens
import QtQuick.Controls.Basic

// The panel's pop-up menu: a rounded card in the panel's colours with one highlighted row under
// the pointer. Items are PanelMenuItem and MenuSeparator.
Menu {
    id: root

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
