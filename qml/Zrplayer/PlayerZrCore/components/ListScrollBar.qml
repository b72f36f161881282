import QtQuick

// Thin scroll bar of the alarms and markers lists: shown only when the list overflows.
Item {
    id: bar
    property Flickable list: null

    readonly property real contentHeight: list ? list.contentHeight : 0
    readonly property real visibleHeight: list ? list.height : 0
    readonly property bool overflows: contentHeight > visibleHeight

    width: 6
    opacity: overflows ? 1 : 0
    visible: opacity > 0
    Behavior on opacity { NumberAnimation { duration: 150 } }

    Rectangle {
        id: track
        anchors.fill: parent
        radius: 3
        color: "#2a2a2a"
    }

    Rectangle {
        id: thumb
        objectName: "scrollThumb"
        width: parent.width
        radius: 3
        height: Math.max(40, bar.height * (bar.list ? bar.list.visibleArea.heightRatio : 1))
        y: thumbArea.drag.active ? y : bar.height * (bar.list ? bar.list.visibleArea.yPosition : 0)
        color: thumbArea.containsMouse ? "#aaaaaa" : "#777777"
        opacity: thumbArea.containsMouse ? 0.9 : 0.5
        Behavior on y {
            enabled: !thumbArea.drag.active
            NumberAnimation { duration: 80; easing.type: Easing.OutCubic }
        }

        MouseArea {
            id: thumbArea
            anchors.fill: parent
            hoverEnabled: true
            cursorShape: Qt.OpenHandCursor
            drag.target: thumb
            drag.axis: Drag.YAxis
            drag.minimumY: 0
            drag.maximumY: Math.max(0, bar.height - thumb.height)
            onPositionChanged: if (drag.active) bar.follow()
            onReleased: bar.follow()
        }
    }

    function follow() {
        if (list && height > 0)
            list.contentY = thumb.y / height * list.contentHeight
    }

    function scrollBy(delta) {
        if (!list)
            return
        var limit = Math.max(0, list.contentHeight - list.height)
        list.contentY = Math.max(0, Math.min(limit, list.contentY + delta))
    }

    WheelHandler {
        target: null
        onWheel: function (event) { bar.scrollBy(event.angleDelta.y < 0 ? 60 : -60) }
    }
}
