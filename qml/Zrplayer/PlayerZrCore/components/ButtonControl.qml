import QtQuick
import QtQuick.Layouts
import QtQuick.Controls.Basic

// Square button of the controls row: an icon, or a short label when there is none.
Button {
    id: control
    property string iconSource: ""
    property real iconSize: 20
    property bool isHighlighted: false
    property string labelText: ""
    property string tooltipText: ""

    Layout.preferredWidth: 40
    Layout.preferredHeight: 40
    padding: 0
    hoverEnabled: true

    background: Rectangle {
        anchors.fill: parent
        // The chosen rate stays readable while the row is disabled (no folder open).
        color: control.isHighlighted ? (control.enabled ? "grey" : "#4A4A4A")
                                     : (control.hovered ? Qt.rgba(0.5, 0.5, 0.5, 0.15) : "transparent")
        radius: 10
        border.color: "grey"
        border.width: 1
        opacity: control.pressed ? 0.7 : 1.0
    }

    contentItem: Item {
        Image {
            anchors.centerIn: parent
            visible: control.iconSource !== ""
            width: control.iconSize
            height: control.iconSize
            sourceSize: Qt.size(control.iconSize, control.iconSize)
            source: control.iconSource !== "" ? "qrc:/qml/Zrplayer/resources/icons/" + control.iconSource + ".svg" : ""
            opacity: control.enabled ? 1.0 : 0.5
        }
        Text {
            anchors.centerIn: parent
            visible: control.iconSource === ""
            text: control.labelText
            textFormat: Text.PlainText
            font.pixelSize: 11
            font.bold: true
            color: control.enabled ? "white" : (control.isHighlighted ? "#C8C8C8" : "gray")
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
        }
    }

    ToolTip.visible: hovered && tooltipText !== ""
    ToolTip.delay: 500
    ToolTip.timeout: 2000
    ToolTip.text: tooltipText
}
