pragma Singleton
import QtQuick

// View state shared by both views of the one engine, and the view clock.
QtObject {
    id: state

    readonly property int dayLength: 86400000

    property string currentFolder: ""
    property string currentCamera: ""
    property var currentAlarms: []
    property var currentMarkers: []
    property var currentVideos: []
    property string currentVideo: ""
    property int currentPosition: 0
    property bool isPlaying: false
    property int videoStartTime: 0
    property bool seekInProgress: false
    property int elapsedTime: 0
    property var startPlayTime: null
    property int pausedElapsedTime: 0
    // A day has 86,400,000 ms: the position wraps there, so 23:59:59.999 stays
    // 23:59:59.999 and midnight of the next day is 0.
    readonly property int calculatedPosition: ((videoStartTime + elapsedTime) % dayLength + dayLength) % dayLength
    property int updateCounter: 0

    signal updateTimeline()
    signal seekTo(int timestamp)

    function controller() {
        return typeof videoWidget !== "undefined" ? videoWidget : null
    }

    function requestRead(position) {
        var c = controller()
        if (c)
            c.set_zrstream_reader_read_timestamp(position)
    }

    onIsPlayingChanged: {
        if (isPlaying) {
            startPlayTime = Date.now()
            console.log("[AppState] Reprise de la lecture avec elapsedTime:", pausedElapsedTime)
        } else {
            pausedElapsedTime = elapsedTime
            console.log("[AppState] Pause: stockage du temps écoulé:", pausedElapsedTime)
        }
    }

    property Timer clock: Timer {
        interval: 100
        repeat: true
        running: state.isPlaying
        onTriggered: {
            if (state.startPlayTime !== null) {
                state.elapsedTime = Date.now() - state.startPlayTime + state.pausedElapsedTime
                state.updateCounter += 1
            }
        }
    }

    function startPlaybackAt(startTime) {
        if (typeof startTime !== "number" || isNaN(startTime) || startTime < 0) {
            console.error("[AppState] ERREUR: startTime invalide:", startTime)
            startTime = 28800000
        }
        videoStartTime = startTime
        elapsedTime = 0
        pausedElapsedTime = 0
        startPlayTime = Date.now()
        isPlaying = true
        updateCounter += 1
        requestRead(videoStartTime)
    }

    function seekToPosition(position) {
        videoStartTime = position
        elapsedTime = 0
        pausedElapsedTime = 0
        if (isPlaying) {
            startPlayTime = Date.now()
            requestRead(position)
        } else {
            // Starting the clock already asks the controller to read there: one
            // request per seek, not two.
            startPlaybackAt(position)
        }
        seekTo(position)
        updateCounter += 1
    }

    function playVideo(videoPath) {
        currentVideo = videoPath
        Qt.callLater(function () { state.startPlaybackAt(state.videoStartTime) })
    }

    function loadVideo(videoPath, startPosition) {
        if (!videoPath)
            return false
        currentVideo = videoPath
        isPlaying = false
        var position = startPosition || 0
        Qt.callLater(function () { state.seekToPosition(position) })
        return true
    }

    function clearState() {
        currentAlarms = []
        currentMarkers = []
        currentVideos = []
        currentVideo = ""
        currentPosition = 0
        videoStartTime = 0
        elapsedTime = 0
        updateCounter = 0
        startPlayTime = null
        isPlaying = false
    }
}
