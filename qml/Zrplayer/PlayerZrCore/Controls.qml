import QtQuick
import QtQuick.Layouts
import QtQuick.Controls.Basic
import "components"

// Row of playback buttons: rates, seeks, steps, play and pause, stream, capture,
// integrity check and export.
Item {
    id: controls
    objectName: "controls"

    property bool isPlaying: false
    property bool hasVideo: false
    // A capture before the first picture would have nothing to show and no name.
    readonly property bool frameShown: {
        var c = controller()
        return c !== null && c.frameShown === true
    }
    property var speeds: [-8, -4, -2, -1, 1, 2, 4, 8]
    property int selectedRateIndex: 4
    property var options: []
    property string selectedOption: "1"
    property bool _openPending: false
    property real _lastPopupHeight: -1
    readonly property alias streamPopup: streamPopup
    readonly property alias playButton: playButton

    width: parent ? parent.width : 0
    height: 60

    function controller() {
        return typeof videoWidget !== "undefined" ? videoWidget : null
    }

    // The row shows playing before it asks: a controller with nothing to play says so
    // (playEnded) during the call.
    function selectRate(index) {
        selectedRateIndex = index
        console.log("Vitesse sélectionnée :", speeds[index])
        isPlaying = true
        var c = controller()
        if (c)
            c.set_playback_rate(speeds[index])
    }

    function togglePlay() {
        if (!hasVideo)
            return
        var c = controller()
        if (isPlaying) {
            if (c)
                c.pause_button()
            isPlaying = false
        } else {
            isPlaying = true
            if (c)
                c.start_button()
        }
        console.log("[Controls] PlayPause toggle : " + isPlaying)
    }

    function seekBy(seconds) {
        if (!hasVideo)
            return
        var c = controller()
        var now = c ? c.get_current_read_time_is_ms() : 0
        var target = seconds > 0 ? now + seconds * 1000 : Math.max(0, now + seconds * 1000)
        if (seconds > 0)
            console.log("[Controls] Seek forward " + seconds + "s from " + now + " to " + target)
        else
            console.log("[Controls] Seek backward " + (-seconds) + "s from " + now + " to " + target)
        isPlaying = true
        // A seek back that falls in a gap reads the picture before it, not the recording
        // after it, where the seek may have started.
        if (c && seconds < 0)
            c.seek_back_to(target)
        else if (c)
            c.set_zrstream_reader_read_timestamp(target)
    }

    function chooseStream(entry) {
        selectedOption = entry
        console.log("Flux sélectionné:", entry)
        streamPopup.close()
        selectedRateIndex = 4
        var c = controller()
        if (c) {
            c.set_playback_rate(1)
            c.set_selected_videostream(parseInt(entry, 10))
        }
    }

    function openStreamList() {
        _openPending = true
        _lastPopupHeight = -1
        streamPopup.visible = true
        popupSizer.start()
    }

    function readStreams() {
        var c = controller()
        options = c ? c.get_videostreams_list() : []
    }

    Connections {
        target: controls.controller()
        ignoreUnknownSignals: true
        function onStartRead() {
            console.log("[Controls] Controles mis à jour suite au démarrage de la lecture")
            controls.isPlaying = true
            controls.hasVideo = true
            controls.readStreams()
        }
        function onPlayEnded() {
            controls.isPlaying = false
        }
        function onUpdateStreams() {
            console.log("[Controls] Mise à jour des flux disponibles")
            controls.readStreams()
        }
        function onDataChanged() {
            console.log("[Controls] Détection du changement de date/caméra ")
            controls.hasVideo = true
            controls.selectedRateIndex = 4
            var c = controls.controller()
            if (c)
                c.set_playback_rate(1)
            controls.isPlaying = false
        }
    }

    // The pop-up's height is known only once its content is laid out: wait until it
    // stops changing before placing it beside the button.
    Timer {
        id: popupSizer
        interval: 10
        repeat: true
        onTriggered: {
            if (!controls._openPending) {
                stop()
                return
            }
            var h = streamPopup.implicitHeight
            if (h !== controls._lastPopupHeight) {
                controls._lastPopupHeight = h
                return
            }
            controls._openPending = false
            stop()
            var p = settingsButton.mapToItem(controls, 0, 0)
            streamPopup.x = p.x + settingsButton.width
            streamPopup.y = p.y - streamPopup.height + settingsButton.height
            streamPopup.open()
        }
    }

    Popup {
        id: streamPopup
        objectName: "streamPopup"
        modal: false
        focus: true
        closePolicy: Popup.CloseOnPressOutside | Popup.CloseOnEscape
        padding: 0
        width: streamColumn.implicitWidth + 20
        background: Rectangle { color: "white"; radius: 4 }
        contentItem: Column {
            id: streamColumn
            Text {
                objectName: "streamTitle"
                padding: 3
                text: controls.options.length > 0 ? "Choix du flux vidéo" : "Aucun flux vidéo disponible"
                font.bold: controls.options.length > 0
                font.italic: controls.options.length === 0
                color: controls.options.length > 0 ? "black" : "gray"
            }
            ButtonGroup { id: streamGroup; exclusive: true }
            Repeater {
                model: controls.options
                RadioButton {
                    id: streamChoice
                    objectName: "streamChoice"
                    text: "Vidéo " + modelData
                    topPadding: 2
                    bottomPadding: 2
                    // The stream name comes from the recording: shown as it is written.
                    contentItem: Text {
                        leftPadding: streamChoice.indicator.width + streamChoice.spacing
                        text: streamChoice.text
                        textFormat: Text.PlainText
                        font: streamChoice.font
                        color: streamChoice.palette.windowText
                        verticalAlignment: Text.AlignVCenter
                    }
                    checked: modelData === controls.selectedOption
                    ButtonGroup.group: streamGroup
                    onClicked: controls.chooseStream(modelData)
                }
            }
        }
    }

    RowLayout {
        anchors.fill: parent
        spacing: 10

        Item { Layout.fillWidth: true }

        GridLayout {
            columns: 4
            rowSpacing: 5
            columnSpacing: 5
            Repeater {
                model: controls.speeds.length
                ButtonControl {
                    objectName: "rate_" + controls.speeds[index]
                    Layout.preferredWidth: 40
                    Layout.preferredHeight: 20
                    labelText: controls.speeds[index] + "x"
                    tooltipText: (controls.speeds[index] < 0 ? "Lecture en retour arrière à vitesse "
                                                             : "Lecture en vitesse ") + labelText
                    isHighlighted: controls.selectedRateIndex === index
                    enabled: controls.hasVideo
                    onClicked: controls.selectRate(index)
                }
            }
        }

        Item { Layout.preferredWidth: 40 - 20; Layout.preferredHeight: 1 }

        RowLayout {
            spacing: 5
            ButtonControl { iconSource: "minus-30"; tooltipText: "Reculer de 30 secondes"; enabled: controls.hasVideo; onClicked: controls.seekBy(-30) }
            ButtonControl { iconSource: "minus-10"; tooltipText: "Reculer de 10 secondes"; enabled: controls.hasVideo; onClicked: controls.seekBy(-10) }
            ButtonControl { iconSource: "minus-5"; tooltipText: "Reculer de 5 secondes"; enabled: controls.hasVideo; onClicked: controls.seekBy(-5) }
        }

        RowLayout {
            spacing: 5
            ButtonControl {
                objectName: "previousFrameButton"
                iconSource: "step_backward"
                tooltipText: "Image précédente"
                enabled: controls.hasVideo
                onClicked: {
                    var c = controls.controller()
                    if (c)
                        c.previous_frame_button()
                    controls.isPlaying = false
                }
            }
            ButtonControl {
                id: playButton
                objectName: "playButton"
                iconSource: controls.isPlaying ? "pause" : "play"
                enabled: controls.hasVideo
                onClicked: controls.togglePlay()
            }
            ButtonControl {
                objectName: "nextFrameButton"
                iconSource: "step_forward"
                tooltipText: "Image suivante"
                enabled: controls.hasVideo
                onClicked: {
                    var c = controls.controller()
                    if (c)
                        c.next_frame_button()
                    controls.isPlaying = false
                }
            }
        }

        RowLayout {
            spacing: 5
            ButtonControl { iconSource: "more-5"; tooltipText: "Avancer de 5 secondes"; enabled: controls.hasVideo; onClicked: controls.seekBy(5) }
            ButtonControl { iconSource: "more-10"; tooltipText: "Avancer de 10 secondes"; enabled: controls.hasVideo; onClicked: controls.seekBy(10) }
            ButtonControl { iconSource: "more-30"; tooltipText: "Avancer de 30 secondes"; enabled: controls.hasVideo; onClicked: controls.seekBy(30) }
        }

        Item { Layout.preferredWidth: 40 - 20; Layout.preferredHeight: 1 }

        RowLayout {
            spacing: 5
            ButtonControl {
                id: settingsButton
                objectName: "settingsButton"
                iconSource: "settings"
                tooltipText: "Paramêtres"
                enabled: controls.hasVideo
                onClicked: controls.openStreamList()
            }
            ButtonControl {
                objectName: "captureButton"
                iconSource: "screenshot"
                tooltipText: "Capture"
                enabled: controls.hasVideo && controls.frameShown
                onClicked: {
                    console.log("[Controls] Snapshot full")
                    var c = controls.controller()
                    if (c)
                        c.snapshot_full_button()
                }
            }
        }

        Item { Layout.preferredWidth: 20 - 20; Layout.preferredHeight: 1 }

        RowLayout {
            spacing: 5
            ButtonControl {
                objectName: "integrityButton"
                iconSource: "check"
                tooltipText: "Vérification de l'intégrité des données vidéo"
                enabled: controls.hasVideo
                onClicked: {
                    var c = controls.controller()
                    if (c)
                        c.check_integrity()
                }
            }
            ButtonControl {
                objectName: "exportButton"
                iconSource: "export"
                tooltipText: "Exportation vidéo"
                enabled: controls.hasVideo
                onClicked: {
                    var c = controls.controller()
                    if (c)
                        c.video_export()
                }
            }
        }

        Item { Layout.fillWidth: true }
    }
}
