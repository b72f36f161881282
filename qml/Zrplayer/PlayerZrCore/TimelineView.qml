import QtQuick

// Timeline under the picture: the read position of the selected camera's day.
Rectangle {
    id: root
    color: "#1E1E1E"

    property int readMs: 0
    property var segments: []

    function reload() {
        segments = videoWidget.day_timestamp_list()
        readMs = videoWidget.get_current_read_time_is_ms()
    }

    Connections {
        target: videoWidget
        function onDataChanged() { root.reload() }
        function onCamerasForDateReady(cameras) { root.reload() }
        function onTimeChanged() { root.readMs = videoWidget.get_current_read_time_is_ms() }
    }

    Item {
        id: bar
        anchors.fill: parent
        anchors.margins: 20

        Rectangle { anchors.fill: parent; color: "#2C2C2C" }

        Repeater {
            model: root.segments
            Rectangle {
                x: bar.width * modelData / 86400000
                width: Math.max(1, bar.width * 60000 / 86400000)
                height: bar.height
                color: "#2196F3"
            }
        }

        Rectangle {
            x: bar.width * root.readMs / 86400000
            width: 2
            height: bar.height
            color: "white"
        }

        MouseArea {
            anchors.fill: parent
            onClicked: function(mouse) {
                videoWidget.set_zrstream_reader_read_timestamp(Math.floor(mouse.x / bar.width * 86400000))
            }
        }
    }

    Text {
        anchors.left: parent.left
        anchors.top: parent.top
        anchors.margins: 2
        color: "white"
        textFormat: Text.PlainText
        text: {
            var s = Math.floor(root.readMs / 1000)
            var pad = function(n) { return (n < 10 ? "0" : "") + n }
            return pad(Math.floor(s / 3600)) + ":" + pad(Math.floor(s / 60) % 60) + ":" + pad(s % 60)
        }
    }
}
