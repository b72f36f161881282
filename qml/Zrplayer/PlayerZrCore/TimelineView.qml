import QtQuick
import PlayerZrCore 1.0
import "."

// Lower view: the day's timeline, the time code and the controls row.
Rectangle {
    id: view
    objectName: "timelineView"
    color: "#1E1E1E"

    readonly property alias timeline: timelineLoader.item
    readonly property alias controls: controlsRow
    readonly property alias timeCode: timeCode
    readonly property alias exportPopup: exportPopup

    Timer {
        interval: 500
        repeat: true
        running: AppState.isPlaying
        onTriggered: AppState.updateCounter += 1
    }

    Component.onCompleted: console.log("[TimelineView] Initialisation de la vue et synchronisation des états")

    ExportPopup {
        id: exportPopup
        controller: typeof exportController !== "undefined" ? exportController : null
    }

    Connections {
        target: typeof videoController !== "undefined" ? videoController : null
        ignoreUnknownSignals: true
        function onOpenExportRequested() {
            exportPopup.centerOnScreen()
            exportPopup.show()
            exportPopup.requestActivate()
        }
    }

    Column {
        anchors.fill: parent
        anchors.margins: 5
        anchors.bottomMargin: 40
        spacing: 0

        // Room above the bar for the preview strip and the ticks, which the timeline
        // draws outside its own 40 px.
        Item { width: 1; height: 94 }

        Loader {
            id: timelineLoader
            width: parent.width
            height: item ? item.implicitHeight : 40
            source: "Timeline.qml"
        }

        // The ruler and the hover time hang under the bar: the controls start below them.
        Item { width: 1; height: timelineLoader.item ? Math.max(20, timelineLoader.item.reachBelow) : 20 }

        Item {
            width: parent.width
            height: 60

            TimeCode {
                id: timeCode
                anchors.left: parent.left
                anchors.verticalCenter: parent.verticalCenter
            }

            Controls {
                id: controlsRow
                anchors.horizontalCenter: parent.horizontalCenter
                anchors.verticalCenter: parent.verticalCenter
            }
        }
    }
}
