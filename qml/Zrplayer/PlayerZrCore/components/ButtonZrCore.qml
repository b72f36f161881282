import QtQuick
import QtQuick.Layouts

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

    // The text takes what the icon and the divider leave: a folder's name shows whole
    // where it fits, else with its middle left out, so both its ends stay readable.
    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 15
        anchors.rightMargin: 15
        spacing: 15

        Item {
            Layout.preferredWidth: 24
            Layout.preferredHeight: 24
            Layout.alignment: Qt.AlignVCenter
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
            Layout.preferredWidth: 1
            Layout.preferredHeight: 30
            Layout.alignment: Qt.AlignVCenter
            borderColor: "white"
            visible: button.showDivider
        }

        Text {
            objectName: "buttonText"
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignVCenter
            text: button.text
            textFormat: Text.PlainText
            color: "white"
            font.pixelSize: 14
            horizontalAlignment: Text.AlignLeft
            elide: Text.ElideMiddle
            maximumLineCount: 1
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
