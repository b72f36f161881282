import QtQuick
import QtQuick.Controls.Basic

// Button of the update dialog: filled blue when primary, outlined otherwise, with
// an optional icon before its text.
Button {
    id: control
    property bool primary: false
    property string iconSource: ""

    implicitHeight: 36
    leftPadding: 16
    rightPadding: 16
    font.pixelSize: 13
    font.bold: primary

    contentItem: Row {
        spacing: 7
        Image {
            anchors.verticalCenter: parent.verticalCenter
            visible: control.iconSource !== ""
            width: visible ? 16 : 0
            height: 16
            sourceSize: Qt.size(16, 16)
            fillMode: Image.PreserveAspectFit
            source: control.iconSource
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: control.text
            font: control.font
            color: "#FFFFFF"
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
        }
    }

    background: Rectangle {
        radius: 6
        color: control.primary
               ? (control.pressed ? "#1565C0" : (control.hovered ? "#1976D2" : "#2196F3"))
               : (control.hovered ? "#2C2C2C" : "transparent")
        border.width: control.primary ? 0 : 1
        border.color: "#3A3A3A"
    }

    HoverHandler {
        cursorShape: Qt.PointingHandCursor
    }
}
