import QtQuick
import Plimzet.Screens

// A round picture of `size` points from `url`, a plain card-tinted circle while it loads, when it
// fails, or without an address.
AvatarImage {
    property real size: 20

    implicitWidth: size
    implicitHeight: size
    width: size
    height: size
    fallbackColor: Theme.card
}
