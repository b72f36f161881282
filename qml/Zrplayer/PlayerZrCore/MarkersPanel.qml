import QtQuick
import PlayerZrCore 1.0
import "components"

// Tags (markers) of the selected camera's day.
Rectangle {
    id: panel
    property var videoWidget: null

    color: "#1A1A1A"
    radius: 10

    ListModel { id: markerModel }
    readonly property alias count: list.count

    function dateText(ts) {
        return ts && ts.length === 14 ? ts.substring(0, 4) + "-" + ts.substring(4, 6) + "-" + ts.substring(6, 8)
                                       : "Invalid"
    }

    function timeText(ts) {
        return ts && ts.length === 14 ? ts.substring(8, 10) + ":" + ts.substring(10, 12) + ":" + ts.substring(12, 14)
                                       : ""
    }

    function loadMarkers() {
        if (!videoWidget || typeof videoWidget.day_tags_list_string !== "function") {
            console.warn("[MarkersPanel] videoWidget non valide")
            return
        }
        // Consulted as the demonstration source was; it stays empty with a real folder.
        MockBackend.getCurrentVideos()
        var tags = videoWidget.day_tags_list_string()
        if (!tags || tags.length === 0) {
            console.log("[MarkersPanel] Aucun marqueur à afficher")
            markerModel.clear()
            return
        }
        markerModel.clear()
        for (var i = 0; i < tags.length; ++i) {
            var t = tags[i]
            if (!t.tag_datetime)
                continue
            markerModel.append({
                timestamp: String(t.tag_datetime),
                label: t.tag_name ? String(t.tag_name) : "Marqueur",
                description: t.tag_description ? String(t.tag_description) : "Marqueur standard"
            })
        }
    }

    Component.onCompleted: loadMarkers()

    Connections {
        target: panel.videoWidget
        ignoreUnknownSignals: true
        function onDataChanged() {
            console.log("[MarkersPanel] Marqueurs mis à jour suite à un changement de date/caméra")
            panel.loadMarkers()
        }
    }

    Column {
        anchors.fill: parent
        anchors.margins: 10
        spacing: 15

        Rectangle { width: parent.width; height: 1; color: "#444444" }

        Item {
            width: parent.width
            height: parent.height - 16

            ListView {
                id: list
                objectName: "markerList"
                anchors.fill: parent
                anchors.rightMargin: 8
                spacing: 0
                clip: true
                model: markerModel
                boundsBehavior: Flickable.StopAtBounds

                delegate: Item {
                    id: row
                    width: list.width - 8
                    height: 120

                    MouseArea {
                        anchors.fill: parent
                        cursorShape: Qt.PointingHandCursor
                        onClicked: panel.videoWidget.set_zrstream_reader_read_timestamp(model.timestamp)
                    }

                    Column {
                        anchors.left: parent.left
                        anchors.leftMargin: 10
                        anchors.verticalCenter: parent.verticalCenter
                        spacing: 10

                        Rectangle {
                            width: 175
                            height: 32
                            color: "#4848484D"
                            border.width: 1
                            border.color: "#D9D9D9"
                            radius: 10
                            Row {
                                anchors.centerIn: parent
                                spacing: 24
                                Text {
                                    objectName: "markerDate"
                                    text: panel.dateText(model.timestamp)
                                    textFormat: Text.PlainText
                                    color: "white"
                                    font.pixelSize: 12
                                    font.bold: true
                                    font.family: "Inter"
                                }
                                Text {
                                    text: panel.timeText(model.timestamp)
                                    textFormat: Text.PlainText
                                    color: "white"
                                    font.pixelSize: 12
                                    font.bold: true
                                    font.family: "Inter"
                                }
                            }
                        }

                        Row {
                            height: 40
                            spacing: 10
                            Item {
                                width: 17
                                height: 40
                                Image {
                                    anchors.centerIn: parent
                                    width: 23
                                    height: 15
                                    fillMode: Image.PreserveAspectFit
                                    sourceSize: Qt.size(23, 15)
                                    source: "qrc:/qml/Zrplayer/resources/icons/mark.svg"
                                }
                            }
                            Text {
                                objectName: "markerText"
                                anchors.verticalCenter: parent.verticalCenter
                                width: row.width - 27
                                text: model.label + " - " + model.description
                                textFormat: Text.PlainText
                                color: "white"
                                font.pixelSize: 12
                                font.family: "Inter"
                                elide: Text.ElideRight
                                maximumLineCount: 1
                            }
                        }
                    }

                    SeparatorZrCore {
                        anchors.bottom: parent.bottom
                        width: parent.width
                        opacity: 0.5
                        visible: index < list.count - 1
                    }
                }
            }

            // An empty page says so rather than staying blank.
            Text {
                objectName: "emptyNotice"
                anchors.top: parent.top
                anchors.topMargin: 20
                width: parent.width
                visible: list.count === 0
                text: "Aucun marqueur à afficher"
                textFormat: Text.PlainText
                color: "#B0B0B0"
                font.pixelSize: 14
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.WordWrap
            }

            ListScrollBar {
                list: list
                anchors.right: parent.right
                anchors.top: parent.top
                anchors.bottom: parent.bottom
            }
        }
    }
}
