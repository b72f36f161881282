import QtQuick
import QtQuick.Controls.Basic

// Tab button of the side panel.
TabButton {
    id: tab
    property string iconSource: ""
    property color borderColor: "white"
    property color backgroundColor: "transparent"
    property bool noBackground: false

    width: 48
    height: 48
    implicitWidth: 48
    implicitHeight: 48
    padding: 15
    hoverEnabled: true

    background: Rectangle {
        visible: !tab.noBackground
        color: (tab.checked || tab.hovered) ? "#3E3E3E" : tab.backgroundColor
        border.color: tab.borderColor
        border.width: 1
        radius: 10
    }

    contentItem: Item {
        Image {
            anchors.centerIn: parent
            width: 18
            height: 18
            sourceSize: Qt.size(18, 18)
            source: tab.iconSource
        }
    }
}
