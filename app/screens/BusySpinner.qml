import QtQuick

// A small turning arc in `color` that says "working on it" beside a label that stays readable.
Item {
    id: root

    property color color: "white"
    property bool running: visible

    implicitWidth: 10
    implicitHeight: 10

    Canvas {
        id: arc
        anchors.fill: parent
        onPaint: {
            const context = getContext("2d")
            context.reset()
            context.lineWidth = 1.6
            context.lineCap = "round"
            context.strokeStyle = root.color
            context.beginPath()
            context.arc(width / 2, height / 2, width / 2 - 1, 0, Math.PI * 1.5)
            context.stroke()
        }
        Connections {
            target: root
            function onColorChanged() { arc.requestPaint() }
        }
        RotationAnimator on rotation {
            from: 0
            to: 360
            duration: 900
            loops: Animation.Infinite
            running: root.running
        }
    }
}
