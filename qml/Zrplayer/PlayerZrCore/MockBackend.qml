pragma Singleton
import QtQuick

// Demonstration data source. The views read only its empty folder and its empty
// video list; the rest serves demonstrations without an export folder.
QtObject {
    id: mock

    property string currentFolder: ""
    property string currentDate: ""
    property string currentCamera: ""
    property var currentData: ({ alarms: [], markers: [], videos: [] })
    property bool dataInitialized: false
    property var datesData: ({})
    property string videoBasePath: "/tmp/zrplayer-demo/videos/"

    signal dataUpdated()

    Component.onCompleted: {
        AppState.currentAlarms = []
        AppState.currentMarkers = []
        AppState.currentVideos = []
    }

    function dayKey(date) {
        function pad(n) { return (n < 10 ? "0" : "") + n }
        return date.getFullYear() + "-" + pad(date.getMonth() + 1) + "-" + pad(date.getDate())
    }

    function buildDemoData() {
        var data = {}
        var cameras = ["Caméra 1", "Caméra 2"]
        var today = new Date()
        for (var d = 2; d >= 0; --d) {
            var day = new Date(today.getFullYear(), today.getMonth(), today.getDate() - d)
            var key = dayKey(day)
            data[key] = {}
            for (var c = 0; c < cameras.length; ++c) {
                var base = new Date(day.getFullYear(), day.getMonth(), day.getDate(), 8 + c, 0, 0).getTime()
                var file = "cam" + (c + 1) + "_" + key + ".mp4"
                var videos = [], alarms = [], markers = []
                for (var m = 0; m < 10; ++m)
                    videos.push({ timestamp: base + m * 60000, endTimestamp: base + (m + 1) * 60000,
                                  videoPath: file, camera: cameras[c] })
                alarms.push({ timestamp: base + 120000, camera: cameras[c], videoPath: file })
                markers.push({ label: "Ronde", description: "Passage du gardien", timestamp: base + 300000,
                               color: "#00FF00", camera: cameras[c], videoPath: file })
                data[key][cameras[c]] = { alarms: alarms, markers: markers, videos: videos }
            }
        }
        return data
    }

    function selectFolder(folderPath) {
        console.log("[MockBackend] selectFolder:", folderPath)
        currentFolder = folderPath
        if (!dataInitialized) {
            datesData = buildDemoData()
            dataInitialized = true
            dataUpdated()
            var keys = Object.keys(datesData).sort()
            var now = Date.now()
            var best = ""
            var bestDiff = Infinity
            for (var i = 0; i < keys.length; ++i) {
                var diff = Math.abs(Date.parse(keys[i] + "T00:00:00Z") - now)
                if (diff < bestDiff) {
                    bestDiff = diff
                    best = keys[i]
                }
            }
            if (best !== "")
                selectDate(best)
        }
        return Object.keys(datesData)
    }

    function selectDate(date) {
        console.log("[MockBackend] selectDate:", date)
        if (date === currentDate)
            return
        currentCamera = ""
        currentDate = date
        var cameras = getCamerasForDate(date)
        if (cameras.length > 0) {
            selectCamera(cameras[0])
        } else {
            currentData = { alarms: [], markers: [], videos: [] }
            dataUpdated()
        }
    }

    function selectCamera(camera) {
        console.log("[MockBackend] selectCamera:", camera)
        var day = datesData[currentDate]
        if (!day)
            return
        var cameras = getCamerasForDate(currentDate)
        if (cameras.length === 0) {
            currentData = { alarms: [], markers: [], videos: [] }
            currentCamera = ""
            dataUpdated()
            return
        }
        if (cameras.indexOf(camera) < 0)
            camera = cameras[0]
        currentCamera = camera
        AppState.currentCamera = camera
        updateCurrentData()
    }

    function updateCurrentData() {
        console.log("[MockBackend] updateCurrentData")
        var day = datesData[currentDate]
        var cam = day ? day[currentCamera] : undefined
        if (!cam) {
            currentData = { alarms: [], markers: [], videos: [] }
            dataUpdated()
            return
        }
        currentData = { alarms: cam.alarms || [], markers: cam.markers || [], videos: cam.videos || [] }
        dataUpdated()
        AppState.currentAlarms = currentData.alarms
        AppState.currentMarkers = currentData.markers
        AppState.currentVideos = currentData.videos
    }

    function getCurrentAlarms() {
        console.log("[MockBackend] getCurrentAlarms")
        return currentData.alarms
    }

    function getCurrentMarkers() {
        console.log("[MockBackend] getCurrentMarkers")
        return currentData.markers
    }

    function getCurrentVideos() {
        console.log("[MockBackend] getCurrentVideos")
        return currentData.videos
    }

    function getCamerasForDate(date) {
        console.log("[MockBackend] getCamerasForDate:", date)
        var day = datesData[date]
        return day ? Object.keys(day).sort() : []
    }

    function getCameras(date) {
        return getCamerasForDate(date)
    }

    function getFolderDates(folderPath) {
        console.log("[MockBackend] getFolderDates:", folderPath)
        if (!dataInitialized)
            selectFolder(folderPath)
        return Object.keys(datesData).sort()
    }

    function convertVideoPath(path) {
        console.log("[MockBackend] convertVideoPath:", path)
        if (path.startsWith("/"))
            return path
        if (path.startsWith("resources/videos/"))
            return videoBasePath + path.substring("resources/videos/".length)
        if (path.indexOf("/") < 0)
            return videoBasePath + path
        return path
    }
}
