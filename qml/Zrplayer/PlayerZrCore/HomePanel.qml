import QtQuick
import QtQuick.Controls.Basic
import PlayerZrCore 1.0
import "components"

// Home page of the side panel: the export folder, its calendar of days, the index
// regeneration and the loading of a day's cameras.
Rectangle {
    id: home
    objectName: "homePanel"

    property string selectedDate: ""
    property string selectedCamera: ""
    property bool indexing: false
    // A day of the generation under way failed: its end must not read as a success.
    property bool indexingFailed: false
    property string buttonText: folderLabel(MockBackend.currentFolder)
    property var cameraModel: null
    property var cameraSelector: null
    readonly property alias calendar: calendar
    readonly property alias regenerateButton: regenerateButton
    readonly property alias confirmationText: confirmation.text

    color: "#1A1A1A"
    radius: 10

    function controller() {
        return typeof videoWidget !== "undefined" ? videoWidget : null
    }

    function folderLabel(path) {
        if (!path)
            return "Aucun dossier sélectionné"
        var cut = path.lastIndexOf("/")
        return "/" + (cut >= 0 ? path.substring(cut + 1) : path)
    }

    function clearShared() {
        AppState.currentAlarms = []
        AppState.currentMarkers = []
        AppState.currentVideos = []
        AppState.currentVideo = ""
    }

    function setInputsEnabled(on) {
        regenerateButton.enabled = on
        calendar.enabled = on
    }

    // Runs once, when the side panel has handed out the controller.
    function start() {
        var c = controller()
        var appDir = typeof AppInfo !== "undefined" ? AppInfo.appDir : ""
        var parentDir = typeof AppInfo !== "undefined" ? AppInfo.parentZRCoreDir : ""
        var appIsZr = c && appDir !== "" ? c.is_zrcore_directory(appDir) : false
        var parentIsZr = c && parentDir !== "" ? c.is_zrcore_directory(parentDir) : false
        console.log("[HomePanel] chargement terminé :: current state folder :: " + AppState.currentFolder)
        console.log("[HomePanel] chargement terminé :: current dir ::  " + appDir + " is zrcore " + appIsZr)
        console.log("[HomePanel] chargement terminé :: parent dir  ::  " + parentDir + " is zrcore " + parentIsZr)
        if (AppState.currentFolder === "" && appIsZr) {
            selectFolder(appDir)
        } else if (AppState.currentFolder === "" && parentIsZr) {
            console.log("[HomePanel] chargement terminé : " + parentDir + " is zrcore " + parentIsZr)
            selectFolder(parentDir)
        } else {
            buttonText = "Aucun dossier sélectionné"
        }
    }

    function selectFolder(folderPath) {
        var c = controller()
        if (!folderPath) {
            // A cancelled choice: the folder open so far stays open, and so does its day.
            console.log("[HomePanel] Aucun dossier choisi, le dossier ouvert reste :", AppState.currentFolder)
            return
        }
        var days = c ? c.get_available_days(folderPath) : []
        console.log("[HomePanel] Dates retournées par selectFolder:", days)
        console.log("[HomePanel] Dates retournées par selectFolder:", JSON.stringify(days))
        // A folder without days is refused (the controller has told the user): the page
        // and the playback stay as they were.
        if (!days || days.length === 0)
            return
        buttonText = folderLabel(folderPath)
        AppState.currentFolder = folderPath
        // A new folder also ends an index generation that will never report (its
        // folder was removed): the page must not stay locked.
        indexing = false
        calendar.availableDates = JSON.stringify(days)
        var day = c ? c.selected_date() : ""
        if (day !== "") {
            selectedDate = day
            console.log("[HomePanel] Synchronisation du calendrier avec la date " + day)
            var parts = day.split("-")
            if (parts.length === 3) {
                var d = new Date(parseInt(parts[0], 10), parseInt(parts[1], 10) - 1, parseInt(parts[2], 10))
                calendar.selectedDate = d
                calendar.currentMonth = new Date(d.getFullYear(), d.getMonth(), 1)
            }
            loadCameras()
        } else {
            selectedDate = ""
            selectedCamera = ""
            if (cameraModel)
                cameraModel.clear()
            buttonText = "Aucun dossier sélectionné"
        }
        clearShared()
    }

    function onDateChosen(date) {
        function pad(n) { return (n < 10 ? "0" : "") + n }
        selectedDate = date.getFullYear() + "-" + pad(date.getMonth() + 1) + "-" + pad(date.getDate())
        console.log("[HomePanel] Date sélectionnée (format local): " + selectedDate)
        var c = controller()
        if (c)
            c.set_selected_date(selectedDate)
        loadCameras()
    }

    function loadCameras() {
        if (selectedDate === "") {
            console.log("[HomePanel] Impossible de charger les caméras : aucune date sélectionnée")
            return
        }
        var c = controller()
        selectedCamera = c ? c.selected_camera() : ""
        console.log("[HomePanel] Chargement des caméras pour la date:", selectedDate)
        console.log("[HomePanel] Caméra courante :", selectedCamera)
        if (cameraModel)
            cameraModel.clear()
        setInputsEnabled(false)
        if (c)
            c.get_cameras_for_date_async(selectedDate)
    }

    function onCameraSelected(camera) {
        selectedCamera = camera
        console.log("[HomePanel] Caméra sélectionnée:", camera)
        var c = controller()
        if (!c)
            return
        c.set_selected_camera(camera)
        var videos = c.day_timestamp_list()
        var alarms = c.day_alarm_list_string()
        var tags = c.day_tags_list_string()
        console.log("[HomePanel] Marqueurs chargés:", JSON.stringify(tags))
        AppState.currentVideos = videos
        AppState.currentAlarms = alarms
        AppState.currentMarkers = tags
    }

    function camerasReady(cameras) {
        if (cameraModel)
            cameraModel.clear()
        console.log("[HomePanel] Caméras disponibles pour", selectedDate, ":",
                    cameras.length > 0 ? cameras.join(", ") : "aucune")
        if (cameras.length === 0) {
            console.log("[HomePanel] Aucune caméra disponible pour la date", selectedDate)
            clearShared()
            // The user must still be able to pick another day.
            calendar.enabled = true
            return
        }
        for (var i = 0; i < cameras.length; ++i)
            cameraModel.append({ camera: cameras[i] })
        var index = selectedCamera !== "" ? cameras.indexOf(selectedCamera) : -1
        var chosen
        if (index >= 0) {
            console.log("[HomePanel] Définition sur la caméra courante :", selectedCamera)
            chosen = selectedCamera
        } else {
            if (selectedCamera !== "")
                console.warn("[HomePanel] Caméra \"" + selectedCamera
                             + "\" non trouvée. Sélection de la première caméra par défaut.")
            index = 0
            chosen = cameras[0]
            console.log("[HomePanel] Sélection automatique de la première caméra:", chosen)
        }
        if (cameraSelector)
            cameraSelector.currentIndex = index
        onCameraSelected(chosen)
        setInputsEnabled(true)
    }

    function camerasFailed(message) {
        console.warn("[HomePanel] Erreur lors du chargement des caméras :", message)
        if (cameraModel)
            cameraModel.clear()
        clearShared()
        // The user must still be able to pick another day.
        calendar.enabled = true
    }

    function startNotice() {
        confirmationFade.stop()
        confirmationHold.stop()
        confirmation.visible = false
        confirmation.opacity = 1
        noticeEnd.stop()
        blink.restart()
    }

    function endNotice(success) {
        blink.stop()
        noticeEnd.restart()
        setInputsEnabled(true)
        confirmation.text = success ? "Indexation terminée" : "Échec de l’indexation"
        confirmation.color = success ? "white" : "red"
        confirmation.opacity = 1
        confirmation.visible = true
        confirmationHold.restart()
    }

    function regenerate() {
        startNotice()
        setInputsEnabled(false)
        var c = controller()
        if (c)
            c.regenerate_index()
    }

    Connections {
        target: home.controller()
        ignoreUnknownSignals: true
        function onCamerasForDateReady(cameras) { home.camerasReady(cameras) }
        function onCamerasForDateError(message) { home.camerasFailed(message) }
        function onStartIndexGeneration() {
            if (!home.indexing)
                home.indexingFailed = false
            home.startNotice()
            home.indexing = true
        }
        function onIndexGenerated() {
            home.loadCameras()
            home.endNotice(!home.indexingFailed)
            home.indexingFailed = false
            home.indexing = false
        }
        function onIndexFailed() {
            home.indexingFailed = true
            home.endNotice(false)
            home.indexing = false
        }
    }

    // The top corners continue the container's card.
    Rectangle {
        width: parent.width
        height: 10
        color: "#1A1A1A"
    }

    Column {
        anchors.fill: parent
        spacing: 0
        clip: true

        Column {
            id: calendarGroup
            x: 10
            width: parent.width - 20
            spacing: 8

            CustomCalendar {
                id: calendar
                objectName: "calendar"
                compact: true
                width: parent.width
                height: implicitHeight
                onDateSelected: function (d) { home.onDateChosen(d) }
            }

            Row {
                width: parent.width
                spacing: 8

                ButtonControl {
                    id: regenerateButton
                    objectName: "regenerateButton"
                    width: 40
                    height: 40
                    iconSource: "refresh"
                    labelText: "Re-générer l’index"
                    tooltipText: "Re-générer l’indexation des fichiers"
                    enabled: false
                    onClicked: home.regenerate()
                }

                Item {
                    width: parent.width - 48
                    height: 24
                    anchors.verticalCenter: parent.verticalCenter

                    Text {
                        id: notice
                        objectName: "indexingNotice"
                        anchors.left: parent.left
                        anchors.verticalCenter: parent.verticalCenter
                        text: "Indexation en cours..."
                        color: "white"
                        font.bold: true
                        opacity: 0
                    }
                    Text {
                        id: confirmation
                        objectName: "indexingConfirmation"
                        anchors.left: parent.left
                        anchors.verticalCenter: parent.verticalCenter
                        color: "white"
                        font.bold: true
                        visible: false
                    }
                }
            }
        }

        Item { width: 1; height: 15 }

        Item {
            id: folderRow
            x: 10
            width: parent.width - 20
            height: folderButton.height
            ButtonZrCore {
                id: folderButton
                objectName: "folderButton"
                width: parent.width
                iconSource: "folder_white"
                text: home.buttonText
                onClicked: {
                    var folder = typeof ZRFolderDialogController !== "undefined"
                                 ? ZRFolderDialogController.openFolderDialog() : ""
                    console.log("[HomePanel] Dossier sélectionné:", folder)
                    home.selectFolder(folder)
                }
            }
        }
    }

    SequentialAnimation {
        id: blink
        loops: Animation.Infinite
        NumberAnimation { target: notice; property: "opacity"; from: 0; to: 1; duration: 1000 }
        NumberAnimation { target: notice; property: "opacity"; from: 1; to: 0; duration: 1000 }
    }

    NumberAnimation { id: noticeEnd; target: notice; property: "opacity"; to: 0; duration: 800 }

    Timer {
        id: confirmationHold
        interval: 5000
        onTriggered: confirmationFade.restart()
    }

    SequentialAnimation {
        id: confirmationFade
        NumberAnimation { target: confirmation; property: "opacity"; to: 0; duration: 800 }
        ScriptAction {
            script: {
                confirmation.visible = false
                confirmation.opacity = 1
            }
        }
    }

    // While an index is built the page takes no input, the folder button aside: a
    // generation whose folder has gone never reports its end, and choosing another
    // folder is the way out.
    MouseArea {
        objectName: "indexingBlocker"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        height: calendarGroup.height + 15
        visible: home.indexing
        enabled: home.indexing
        acceptedButtons: Qt.AllButtons
        hoverEnabled: true
        preventStealing: true
        cursorShape: Qt.BusyCursor
        z: 1
        onWheel: function (wheel) { wheel.accepted = true }
    }
}
