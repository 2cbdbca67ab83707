import QtQuick
import Plimzet.Screens

// Always tall enough for every line of its text.
ErrorBanner {
    tone: Theme.accent
    toneOpacity: 0.12
    textColor: Theme.fg
    verticalInset: 8
}
