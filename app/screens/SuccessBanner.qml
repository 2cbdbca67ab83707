import QtQuick
import Plimzet.Screens

ErrorBanner {
    tone: Theme.success
    toneOpacity: 0.14
}
