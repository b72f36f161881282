import QtQuick
import PlayerZrCore 1.0
import "components"

// Alarm snapshots of the selected camera's day, as thumbnails.
Rectangle {
    id: panel
    property var videoWidget: null

    color: "#1a1a1a"
    radius: 10

    ListModel { id: alarmModel }
    readonly property alias count: list.count

    // A file address as QUrl::fromLocalFile makes it: "file://" and the absolute path,
    // each segment percent-encoded ("file:///" + path doubles the slash here).
    function fileUrl(path) {
        if (!path)
            return ""
        var p = String(path).replace(/\\/g, "/")
        if (p.startsWith("file:"))
            return p
        if (!p.startsWith("/"))
            p = "/" + p
        return "file://" + p.split("/").map(encodeURIComponent).join("/")
    }

    function dateText(ts) {
        return ts && ts.length === 14 ? ts.substring(0, 4) + "-" + ts.substring(4, 6) + "-" + ts.substring(6, 8)
                                       : "Invalid"
    }

    function timeText(ts) {
        return ts && ts.length === 14 ? ts.substring(8, 10) + ":" + ts.substring(10, 12) + ":" + ts.substring(12, 14)
                                       : ""
    }

    // The image the open button shows: the full-size one, or the thumbnail when the
    // recorder kept none, so that the button always opens something.
    function openPath(imagePath, thumbnailPath) {
        return imagePath ? imagePath : thumbnailPath
    }

    function loadAlarms() {
        if (!videoWidget || typeof videoWidget.day_alarm_list_string !== "function") {
            console.warn("[AlarmsPanel] videoWidget non valide")
            return
        }
        var alarms = videoWidget.day_alarm_list_string()
        alarmModel.clear()
        if (!alarms || alarms.length === 0) {
            console.log("[AlarmsPanel] Aucune alarme à afficher")
            return
        }
        for (var i = 0; i < alarms.length; ++i) {
            var a = alarms[i]
            if (!a.datetime || !a.thumbnail)
                continue
            alarmModel.append({
                timestamp: String(a.datetime),
                imagePath: a.image ? String(a.image) : "",
                thumbnailPath: String(a.thumbnail),
                type: a.type ? String(a.type) : "",
                severity: a.severity ? String(a.severity) : "",
                cameraId: a.cameraId !== undefined ? String(a.cameraId) : ""
            })
        }
    }

    Component.onCompleted: console.log("[AlarmsPanel] Initialisation - En attente de sélection de date et caméra")

    Connections {
        target: AppState
        function onCurrentAlarmsChanged() {
            console.log("[AlarmsPanel] Alarmes mises à jour via AppState")
            panel.loadAlarms()
        }
    }

    Connections {
        target: panel.videoWidget
        ignoreUnknownSignals: true
        function onDataChanged() {
            console.log("[AlarmsPanel] Alarmes mises à jour suite à un changement de date/caméra")
            panel.loadAlarms()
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
                objectName: "alarmList"
                anchors.fill: parent
                anchors.rightMargin: 8
                spacing: 12
                clip: true
                model: alarmModel
                boundsBehavior: Flickable.StopAtBounds

                delegate: Item {
                    id: row
                    width: list.width - 8
                    height: width * 9 / 16

                    Rectangle {
                        id: frame
                        anchors.fill: parent
                        radius: 12
                        color: "#000000"
                        clip: true

                        Image {
                            objectName: "alarmThumbnail"
                            anchors.fill: parent
                            source: panel.fileUrl(model.thumbnailPath)
                            fillMode: Image.PreserveAspectCrop
                            asynchronous: true
                            cache: true
                            sourceSize: Qt.size(row.width, row.height)
                        }

                        MouseArea {
                            anchors.fill: parent
                            cursorShape: Qt.PointingHandCursor
                            onClicked: panel.videoWidget.set_zrstream_reader_read_timestamp(model.timestamp)
                        }

                        Rectangle {
                            anchors.left: parent.left
                            anchors.right: parent.right
                            anchors.bottom: parent.bottom
                            height: 32
                            color: "#333333"
                            opacity: 0.8
                        }

                        Item {
                            anchors.left: parent.left
                            anchors.right: parent.right
                            anchors.bottom: parent.bottom
                            anchors.leftMargin: 8
                            anchors.rightMargin: 8
                            height: 32

                            Row {
                                anchors.verticalCenter: parent.verticalCenter
                                spacing: 8
                                Text {
                                    text: panel.dateText(model.timestamp)
                                    textFormat: Text.PlainText
                                    color: "white"
                                    font.pixelSize: 14
                                }
                                Text {
                                    text: panel.timeText(model.timestamp)
                                    textFormat: Text.PlainText
                                    color: "white"
                                    font.pixelSize: 14
                                }
                            }
                            Rectangle {
                                objectName: "openButton"
                                width: 24
                                height: 24
                                radius: 12
                                anchors.right: parent.right
                                anchors.verticalCenter: parent.verticalCenter
                                color: "transparent"
                                border.width: 1
                                border.color: Qt.rgba(1, 1, 1, 0.4)
                                Text {
                                    anchors.centerIn: parent
                                    text: "\u2193"
                                    color: "white"
                                    font.pixelSize: 16
                                }
                                MouseArea {
                                    anchors.fill: parent
                                    cursorShape: Qt.PointingHandCursor
                                    onClicked: panel.videoWidget.open_alarm_popup(
                                                   panel.openPath(model.imagePath, model.thumbnailPath))
                                }
                            }
                        }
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
                text: "Aucune alarme à afficher"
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
