import QtQuick

// Side panel: the export folder's days and the selected day's cameras.
Rectangle {
    id: root
    color: "#252525"

    signal panelStateChanged(bool isOpen)

    property var days: []
    property var cameras: []
    property string message: ""

    function openFolder(folder) {
        if (!folder)
            return
        days = videoWidget.get_available_days(folder)
        if (days.length > 0)
            selectDay(days[days.length - 1])
    }

    function selectDay(day) {
        videoWidget.set_selected_date(day)
        videoWidget.get_cameras_for_date_async(day)
    }

    Connections {
        target: videoWidget
        function onCamerasForDateReady(list) {
            root.cameras = list
            root.message = ""
        }
        function onCamerasForDateError(text) {
            root.cameras = []
            root.message = text
        }
        function onIndexGenerated() {
            root.selectDay(videoWidget.selected_date())
        }
    }

    Component.onCompleted: {
        var start = AppInfo.parentZRCoreDir
        if (start !== "") {
            console.log("[SidePanel] open " + start)
            openFolder(start)
        }
    }

    Column {
        anchors.fill: parent
        anchors.margins: 10
        spacing: 6

        Repeater {
            model: root.days
            Text {
                text: modelData
                textFormat: Text.PlainText
                color: modelData === videoWidget.selected_date() ? "#2196F3" : "white"
                MouseArea { anchors.fill: parent; onClicked: root.selectDay(modelData) }
            }
        }

        Rectangle { width: parent.width; height: 1; color: "#555555" }

        Repeater {
            model: root.cameras
            Text {
                text: modelData
                textFormat: Text.PlainText
                color: "white"
                MouseArea {
                    anchors.fill: parent
                    onClicked: {
                        videoWidget.set_selected_camera(modelData)
                        videoWidget.start_button()
                    }
                }
            }
        }

        Text {
            text: root.message
            textFormat: Text.PlainText
            color: "#FF8080"
            wrapMode: Text.Wrap
            width: parent.width
        }
    }
}
