import QtQuick
import PlayerZrCore 1.0

// The read position as "HH:MM:SS".
Item {
    id: timeCode
    objectName: "timeCode"
    property int currentPosition: AppState.calculatedPosition
    property bool followsController: false
    property string text: "00:00:00"

    width: 120
    height: 40

    function format(ms) {
        function pad(n) { return (n < 10 ? "0" : "") + n }
        var total = Math.floor((ms % 86400000) / 1000)
        return pad(Math.min(23, Math.floor(total / 3600))) + ":" + pad(Math.floor(total / 60) % 60) + ":"
               + pad(total % 60)
    }

    onCurrentPositionChanged: text = format(currentPosition)
    Component.onCompleted: text = format(currentPosition)

    Connections {
        target: typeof videoWidget !== "undefined" ? videoWidget : null
        ignoreUnknownSignals: true
        function onTimeChanged() {
            // From the first report on, the controller's read time is the position.
            timeCode.followsController = true
            timeCode.currentPosition = videoWidget.get_current_read_time_is_ms()
        }
    }

    Text {
        objectName: "timeCodeText"
        anchors.centerIn: parent
        text: timeCode.text
        color: "white"
        font.pixelSize: 16
        font.bold: true
    }
}
