import QtQuick

// A line that fades out at both ends.
Item {
    id: separator
    property bool vertical: false
    property color borderColor: "white"
    property real borderWidth: 1

    width: vertical ? 1 : (parent ? parent.width : 0)
    height: vertical ? (parent ? parent.height : 0) : 1

    Rectangle {
        anchors.centerIn: parent
        width: separator.vertical ? separator.borderWidth : separator.width
        height: separator.vertical ? separator.height : separator.borderWidth
        gradient: Gradient {
            orientation: separator.vertical ? Gradient.Vertical : Gradient.Horizontal
            GradientStop { position: 0.0; color: "transparent" }
            GradientStop { position: 0.3; color: separator.borderColor }
            GradientStop { position: 0.7; color: separator.borderColor }
            GradientStop { position: 1.0; color: "transparent" }
        }
    }
}
