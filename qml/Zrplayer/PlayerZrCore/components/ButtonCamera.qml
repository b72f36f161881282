import QtQuick
import QtQuick.Controls.Basic

// Camera selector: a drop-down list of the day's cameras.
Rectangle {
    id: selector
    property alias model: combo.model
    property alias currentIndex: combo.currentIndex
    property alias count: combo.count
    property alias displayText: combo.displayText
    property string placeholderText: "Aucune caméra"
    property bool hovered: false
    signal cameraChanged(int index)

    width: 220
    height: 48
    color: "transparent"
    border.color: "grey"
    border.width: 1
    radius: 10

    readonly property string iconFolder: "qrc:/qml/Zrplayer/resources/icons/"

    Row {
        anchors.fill: parent
        anchors.margins: 15
        anchors.topMargin: 0
        anchors.bottomMargin: 0
        spacing: 15

        Item {
            width: 24
            height: 24
            anchors.verticalCenter: parent.verticalCenter
            Image {
                anchors.centerIn: parent
                width: 18
                height: 18
                sourceSize: Qt.size(18, 18)
                source: selector.iconFolder + "camera.svg"
            }
        }

        SeparatorZrCore {
            vertical: true
            width: 1
            height: 30
            borderColor: "grey"
            anchors.verticalCenter: parent.verticalCenter
        }

        ComboBox {
            id: combo
            objectName: "cameraCombo"
            width: Math.max(0, selector.width - 120)
            height: selector.height
            anchors.verticalCenter: parent.verticalCenter
            rightPadding: 15
            leftPadding: 0
            topPadding: 4
            bottomPadding: 4
            textRole: "camera"
            enabled: count > 0
            background: Item {}
            indicator: Item {}
            onCurrentIndexChanged: selector.cameraChanged(currentIndex)

            contentItem: Text {
                text: combo.count > 0 && combo.currentIndex >= 0 ? combo.displayText : selector.placeholderText
                textFormat: Text.PlainText
                font.pixelSize: 14
                color: combo.count > 0 && combo.currentIndex >= 0 ? (selector.hovered ? "#ffffff" : "#dddddd") : "grey"
                elide: Text.ElideRight
                maximumLineCount: 1
                verticalAlignment: Text.AlignVCenter
            }

            delegate: ItemDelegate {
                width: combo.popup.width
                height: 48
                highlighted: combo.highlightedIndex === index
                background: Rectangle { color: "#1A1A1A" }
                contentItem: Row {
                    spacing: 15
                    leftPadding: 15
                    Image {
                        width: 18
                        height: 18
                        sourceSize: Qt.size(18, 18)
                        anchors.verticalCenter: parent.verticalCenter
                        source: selector.iconFolder + "camera.svg"
                    }
                    SeparatorZrCore {
                        vertical: true
                        width: 1
                        height: 30
                        borderColor: "white"
                        anchors.verticalCenter: parent.verticalCenter
                    }
                    Text {
                        text: model.camera
                        textFormat: Text.PlainText
                        font.pixelSize: 14
                        color: highlighted ? "#ffffff" : "#dddddd"
                        elide: Text.ElideRight
                        maximumLineCount: 1
                        width: combo.popup.width - 90
                        anchors.verticalCenter: parent.verticalCenter
                    }
                }
            }

            popup: Popup {
                parent: selector
                y: selector.height
                width: selector.width
                padding: 1
                closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
                contentItem: Rectangle {
                    color: "black"
                    radius: 5
                    implicitHeight: Math.min(combo.count * 48,
                                             Math.min(Screen.height / 2, 8 * 48))
                    ListView {
                        anchors.fill: parent
                        clip: true
                        model: combo.popup.visible ? combo.delegateModel : null
                        currentIndex: combo.highlightedIndex
                        ScrollBar.vertical: ScrollBar {
                            id: bar
                            width: 6
                            contentItem: Rectangle {
                                radius: 3
                                color: "white"
                                opacity: (bar.hovered || bar.pressed) ? 1.0 : 0.3
                                Behavior on opacity { NumberAnimation { duration: 200 } }
                            }
                            background: Rectangle { color: "#333333" }
                        }
                    }
                }
                background: Item {
                    Rectangle {
                        anchors.fill: parent
                        color: "transparent"
                        border.color: "white"
                        border.width: 1
                        radius: 5
                    }
                    Rectangle {
                        width: parent.width
                        height: 5
                        color: "black"
                    }
                }
            }
        }
    }

    MouseArea {
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onEntered: { selector.hovered = true; selector.color = Qt.rgba(0.5, 0.5, 0.5, 0.15) }
        onExited: { selector.hovered = false; selector.color = "transparent" }
        onPressed: selector.color = Qt.rgba(0.5, 0.5, 0.5, 0.25)
        onReleased: {
            selector.color = containsMouse ? Qt.rgba(0.5, 0.5, 0.5, 0.15) : "transparent"
            if (combo.enabled) {
                if (combo.popup.opened)
                    combo.popup.close()
                else
                    combo.popup.open()
            }
        }
    }
}
