import QtQuick

// Wide button: icon, divider and text.
Rectangle {
    id: button
    property string text: "Texte par défaut"
    property string iconSource: ""
    property bool showDivider: true
    signal clicked()

    width: 220
    height: 48
    color: "#121212"
    border.color: "grey"
    border.width: 1
    radius: 10

    Row {
        anchors.fill: parent
        anchors.leftMargin: 15
        anchors.rightMargin: 15
        spacing: 15

        Item {
            width: 24
            height: 24
            anchors.verticalCenter: parent.verticalCenter
            visible: button.iconSource !== ""
            Image {
                anchors.centerIn: parent
                width: 18
                height: 18
                sourceSize: Qt.size(18, 18)
                source: button.iconSource !== "" ? "qrc:/qml/Zrplayer/resources/icons/" + button.iconSource + ".svg" : ""
            }
        }

        SeparatorZrCore {
            vertical: true
            width: 1
            height: 30
            borderColor: "white"
            visible: button.showDivider
            anchors.verticalCenter: parent.verticalCenter
        }

        Text {
            objectName: "buttonText"
            text: button.text
            textFormat: Text.PlainText
            color: "white"
            font.pixelSize: 14
            horizontalAlignment: Text.AlignLeft
            elide: Text.ElideRight
            maximumLineCount: 1
            width: Math.max(0, button.width - 120)
            rightPadding: 15
            anchors.verticalCenter: parent.verticalCenter
        }
    }

    MouseArea {
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onEntered: button.color = Qt.rgba(0.5, 0.5, 0.5, 0.15)
        onExited: button.color = "transparent"
        onPressed: button.color = Qt.rgba(0.5, 0.5, 0.5, 0.25)
        onReleased: button.color = containsMouse ? Qt.rgba(0.5, 0.5, 0.5, 0.15) : "transparent"
        onClicked: button.clicked()
    }
}
