import QtQuick
import QtQuick.Controls.Basic

// On/off switch without text.
Switch {
    id: control
    property alias customChecked: control.checked
    property string iconSource: "qrc:/qml/Zrplayer/resources/icons/double-chevron.svg"
    property color activeColor: "#2196F3"
    property int animationDuration: 150
    signal stateToggled(bool state)

    function toggle() {
        checked = !checked
        stateToggled(checked)
    }

    padding: 0
    spacing: 0
    implicitWidth: 35
    implicitHeight: 18
    onToggled: stateToggled(checked)

    indicator: Rectangle {
        implicitWidth: 35
        implicitHeight: 18
        radius: 9
        border.width: 1
        border.color: control.checked ? control.activeColor : "white"
        color: control.checked ? Qt.rgba(control.activeColor.r, control.activeColor.g, control.activeColor.b, 0.18)
                               : "transparent"

        Rectangle {
            width: 18
            height: 18
            radius: 9
            color: control.checked ? control.activeColor : "white"
            x: control.checked ? parent.width - width : 0
            Behavior on x { NumberAnimation { duration: control.animationDuration } }
            Image {
                anchors.centerIn: parent
                width: 9
                height: 9
                sourceSize: Qt.size(9, 9)
                visible: control.iconSource !== ""
                source: control.iconSource
            }
        }
    }
    contentItem: Item {}
}
