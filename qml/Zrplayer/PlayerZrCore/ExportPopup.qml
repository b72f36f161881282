import QtQuick
import QtQuick.Window

// Export window bound to the export controller. Created once by the timeline view and
// shown for each export request.
Window {
    id: popup
    property var controller: null

    title: "Exportation vidéo"
    width: 520
    height: 360
    visible: false
    color: "#1E1E1E"
    flags: Qt.Dialog

    function centerOnScreen() {
        x = Math.max(0, (Screen.width - width) / 2)
        y = Math.max(0, (Screen.height - height) / 2)
    }
}
