import QtQuick

// Notice card that offers an update; the host supplies the label and the visibility.
Item {
    id: toast
    property string label: ""
    signal updateClicked()
    signal dismissed()

    readonly property string iconFolder: "qrc:/imgs/update/"

    implicitWidth: 320
    implicitHeight: content.implicitHeight + 24
    opacity: visible ? 1 : 0
    Behavior on opacity { NumberAnimation { duration: 280; easing.type: Easing.InOutQuad } }

    Rectangle {
        anchors.fill: parent
        radius: 8
        border.width: 1
        border.color: "#4A4A4A"
        gradient: Gradient {
            GradientStop { position: 0.0; color: "#2E2E2E" }
            GradientStop { position: 1.0; color: "#242424" }
        }
        MouseArea {
            anchors.fill: parent
            cursorShape: Qt.PointingHandCursor
            onClicked: toast.updateClicked()
        }
    }

    Column {
        id: content
        anchors.verticalCenter: parent.verticalCenter
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.leftMargin: 12
        anchors.rightMargin: 12
        spacing: 10

        Row {
            width: parent.width
            spacing: 10
            Rectangle {
                width: 34
                height: 34
                radius: 8
                color: "#262196F3"
                Image {
                    anchors.centerIn: parent
                    width: 20
                    height: 20
                    sourceSize: Qt.size(20, 20)
                    source: toast.iconFolder + "cloud-download.svg"
                }
            }
            Column {
                width: parent.width - 34 - 24 - 20
                spacing: 2
                anchors.verticalCenter: parent.verticalCenter
                Text {
                    width: parent.width
                    text: qsTr("Mise a jour disponible")
                    color: "#FFFFFF"
                    font.pixelSize: 14
                    font.weight: Font.Medium
                    elide: Text.ElideRight
                }
                Text {
                    width: parent.width
                    visible: toast.label !== ""
                    text: toast.label
                    textFormat: Text.PlainText
                    color: "#B0B0B0"
                    font.pixelSize: 12
                    elide: Text.ElideRight
                }
            }
            Rectangle {
                width: 24
                height: 24
                radius: 12
                color: closeArea.containsMouse ? "#3A3A3A" : "transparent"
                Image {
                    anchors.centerIn: parent
                    width: 14
                    height: 14
                    sourceSize: Qt.size(14, 14)
                    source: toast.iconFolder + "close.svg"
                }
                MouseArea {
                    id: closeArea
                    anchors.fill: parent
                    hoverEnabled: true
                    cursorShape: Qt.PointingHandCursor
                    onClicked: toast.dismissed()
                }
            }
        }

        Rectangle {
            width: parent.width
            height: 34
            radius: 6
            color: actionArea.pressed ? "#1565C0" : (actionArea.containsMouse ? "#1976D2" : "#2196F3")
            Row {
                anchors.centerIn: parent
                spacing: 8
                Image {
                    width: 16
                    height: 16
                    sourceSize: Qt.size(16, 16)
                    anchors.verticalCenter: parent.verticalCenter
                    source: toast.iconFolder + "download.svg"
                }
                Text {
                    text: qsTr("Mettre a jour")
                    color: "#FFFFFF"
                    font.pixelSize: 13
                    font.weight: Font.Medium
                    anchors.verticalCenter: parent.verticalCenter
                }
            }
            MouseArea {
                id: actionArea
                anchors.fill: parent
                hoverEnabled: true
                cursorShape: Qt.PointingHandCursor
                onClicked: toast.updateClicked()
            }
        }
    }
}
