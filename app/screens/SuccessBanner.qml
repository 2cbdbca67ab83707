import QtQuick

ErrorBanner {
    tone: Theme.success
    toneOpacity: 0.14
}
