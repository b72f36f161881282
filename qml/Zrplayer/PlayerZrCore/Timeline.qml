import QtQuick

// One day of the selected camera on a zoomable bar: recorded minutes, preview strip,
// alarm and tag ticks, the read cursor and a time ruler. A click reads at that time.
Item {
    id: timeline
    objectName: "timeline"

    readonly property real dayLength: 86400000
    readonly property real minZoom: 1.0
    readonly property real maxZoom: 100
    readonly property real minLabelSpacing: 80
    readonly property real dragThreshold: 5
    readonly property int previewSize: 96
    readonly property int previewMargin: 200
    readonly property int previewWindow: 60000
    readonly property int segmentLength: 60000
    readonly property int barHeight: 10
    readonly property int rulerHeight: 20
    readonly property int stripGap: 5

    // Zoom (x) and the pixel offset of the day's start (y) as one value: a zoom step moves
    // both, and whatever is drawn from them follows once instead of once for each.
    property point zoomAndOffset: Qt.point(1.0, 0.0)
    property alias zoomFactor: timeline.zoomAndOffset.x
    property alias timelineOffsetX: timeline.zoomAndOffset.y
    property int currentPosition: 0
    property real cursorPosition: 0
    property bool cursorShown: false
    property var videoSegments: []
    property var markers: []
    property var alarms: []
    property var previews: []
    property bool isDragging: false
    property bool dragMoved: false
    property real dragLastX: 0
    property string hoverTime: ""
    property int lastClickTime: 0

    // Adjacent recorded minutes drawn as one run: the same picture with one item per
    // stretch of recording instead of one per minute.
    readonly property var recordedRuns: mergeRuns(videoSegments)
    readonly property real barWidth: width
    readonly property real dayPixels: barWidth * zoomFactor
    readonly property real barTop: height - barHeight
    readonly property bool stripShown: previews.length > 0
    readonly property real stripTop: barTop - stripGap - previewSize
    readonly property real rulerStep: stepFor(dayPixels)
    readonly property int rulerTickCount: Math.ceil(dayLength / rulerStep)
    readonly property real previewSpan: dayPixels > 0 ? previewSize / dayPixels * dayLength : 60000
    readonly property int viewStart: xToMs(-previewMargin)
    readonly property int viewEnd: xToMs(barWidth + previewMargin)
    readonly property var firstPreviewMs: previews.length > 0 ? previews[0].ms : undefined
    readonly property var lastPreviewMs: previews.length > 0 ? previews[previews.length - 1].ms : undefined
    // Preview slots lie a preview's width apart from the first preview's time on: slot k
    // stands for firstPreviewMs + k * previewSpan. Those near the bar are shown by a fixed
    // pool of images in one row, which zooming and dragging move as a whole.
    readonly property int previewSlotCount: firstPreviewMs !== undefined && lastPreviewMs > firstPreviewMs
                                            && barWidth > 0 && previewSpan > 0
                                            ? Math.floor((lastPreviewMs - firstPreviewMs) / previewSpan) + 1 : 0
    // The slots that reach from the margin left of the bar to the margin right of it.
    readonly property int firstVisibleSlot: previewSlotCount > 0
                                            ? Math.max(0, Math.ceil((viewStart - firstPreviewMs) / previewSpan - 1)) : 0
    readonly property int lastVisibleSlot: previewSlotCount > 0
                                           ? Math.min(previewSlotCount - 1, Math.floor((viewEnd - firstPreviewMs) / previewSpan))
                                           : -1
    readonly property var visiblePreviewSlots: slotTimes(firstVisibleSlot, lastVisibleSlot)
    readonly property int previewPoolSize: Math.max(0, Math.ceil((barWidth + 2 * previewMargin) / previewSize) + 2)
    // Only the ruler ticks near the bar exist as items: a pool large enough for the
    // ticks that fit between 60 px left of the bar and 60 px right of it, since two
    // ticks are never closer than the label spacing. Rebuilding one item per tick of
    // the day (up to 1,440) at each change of step cost whole frames while zooming.
    readonly property int rulerFirstTick: Math.floor(xToMs(-60) / rulerStep)
    readonly property int rulerPoolSize: Math.max(0, Math.ceil((barWidth + 120) / minLabelSpacing) + 2)
    // Alarm times sorted once per load, for drawing and hit-testing the ticks from one
    // item instead of one item (and one binding) per alarm.
    readonly property var alarmTicks: sortedTicks(alarms)
    readonly property var previewTimes: sortedPreviews(previews)

    implicitHeight: 40
    // How far the ruler and the hover time reach below the timeline's own box: the
    // view keeps that much room free under it.
    readonly property real reachBelow: area.y + area.height + hoverLabel.height / 2 - height

    function controller() {
        return typeof videoWidget !== "undefined" ? videoWidget : null
    }

    // --- mapping between time and x
    function msToX(ms) {
        return ms / dayLength * barWidth * zoomFactor + timelineOffsetX
    }

    function xToMs(x) {
        try {
            var span = barWidth * zoomFactor
            var r = span > 0 ? (x - timelineOffsetX) / span : 0
            r = Math.max(0, Math.min(1, r))
            return Math.floor(r * dayLength)
        } catch (e) {
            console.log("[Timeline] Erreur dans xToMs:", e)
            return 0
        }
    }

    // Zoom and offset at once, the offset kept so that the day fills the bar.
    function setView(zoom, offset) {
        offset = Math.max(barWidth - barWidth * zoom, Math.min(0, offset))
        if (zoom !== zoomFactor || offset !== timelineOffsetX)
            zoomAndOffset = Qt.point(zoom, offset)
    }

    function clampOffset() {
        setView(zoomFactor, timelineOffsetX)
    }

    function updateCursor() {
        cursorPosition = msToX(currentPosition)
    }

    function stepFor(pixelsPerDay) {
        if (!(pixelsPerDay > 0))
            return 3600000
        var wanted = dayLength / (pixelsPerDay / minLabelSpacing)
        var steps = [60, 120, 300, 600, 900, 1800, 3600, 7200, 86400]
        for (var i = 0; i < steps.length; ++i) {
            if (steps[i] * 1000 >= wanted)
                return steps[i] * 1000
        }
        return dayLength
    }

    function resetZoom() {
        setView(1.0, barWidth / 2 - (43200000 / dayLength) * barWidth)
        updateCursor()
    }

    function fitToPreviews() {
        if (previews.length < 1)
            return
        var start = previews[0].ms
        var end = previews[previews.length - 1].ms
        if (end <= start)
            return
        var span = end - start
        var zoom = Math.max(minZoom, Math.min(maxZoom, dayLength / (span * 1.1)))
        var centre = (start + end) / 2
        setView(zoom, barWidth / 2 - centre / dayLength * barWidth * zoom)
        updateCursor()
    }

    // Zooms around x so that the time under the pointer stays in place.
    function wheelZoom(x, angleDelta) {
        var zoomIn = angleDelta > 0
        if ((zoomIn && zoomFactor >= maxZoom) || (!zoomIn && zoomFactor <= minZoom))
            return
        var n = (zoomFactor - 1) / 99
        var b = 1 + Math.min(Math.abs(angleDelta) / 500, 0.3)
        var factor = zoomIn ? 1 + (b - 1) * (1 - n) * (1 - n) : b
        var newZoom = zoomIn ? Math.min(zoomFactor * factor, maxZoom) : Math.max(zoomFactor / factor, minZoom)
        if (Math.abs(newZoom - zoomFactor) < 0.0001)
            return
        var span = barWidth * zoomFactor
        var r = span > 0 ? Math.max(0, Math.min(1, (x - timelineOffsetX) / span)) : 0
        setView(newZoom, x - r * barWidth * newZoom)
        updateCursor()
    }

    function dragTo(x) {
        var delta = x - dragLastX
        if (Math.abs(delta) > dragThreshold)
            dragMoved = true
        dragLastX = x
        setView(zoomFactor, timelineOffsetX + delta)
        updateCursor()
    }

    // Milliseconds since midnight of "yyyyMMddHHmmss", from its hour, minute and second.
    function timeOfStamp(stamp) {
        var s = String(stamp)
        return parseInt(s.substring(8, 10), 10) * 3600000 + parseInt(s.substring(10, 12), 10) * 60000
               + parseInt(s.substring(12, 14), 10) * 1000
    }

    function timeText(ms) {
        var total = Math.floor(ms / 1000)
        function pad(n) { return (n < 10 ? "0" : "") + n }
        return pad(Math.floor(total / 3600) % 24) + ":" + pad(Math.floor(total / 60) % 60) + ":" + pad(total % 60)
    }

    function rulerLabel(ms) {
        var minutes = Math.floor(ms / 60000)
        function pad(n) { return (n < 10 ? "0" : "") + n }
        return pad(Math.floor(minutes / 60) % 24) + ":" + pad(minutes % 60)
    }

    // {time, stamp, index} of each alarm, by time then list order.
    function sortedTicks(list) {
        var ticks = []
        for (var i = 0; i < list.length; ++i) {
            var stamp = String(list[i].datetime)
            ticks.push({ time: timeOfStamp(stamp), stamp: stamp, index: i })
        }
        ticks.sort(function (a, b) { return a.time - b.time || a.index - b.index })
        return ticks
    }

    // Index of the first tick whose time is above ms.
    function firstTickAfter(ticks, ms) {
        var low = 0
        var high = ticks.length
        while (low < high) {
            var mid = (low + high) >> 1
            if (ticks[mid].time <= ms)
                low = mid + 1
            else
                high = mid
        }
        return low
    }

    // The alarm tick under x (ticks are 6 px wide, centred on their time), the one
    // drawn last when several overlap; null when there is none.
    function alarmTickAt(x) {
        var span = barWidth * zoomFactor
        if (!(span > 0))
            return null
        var from = (x - 3 - timelineOffsetX) / span * dayLength
        var to = (x + 3 - timelineOffsetX) / span * dayLength
        var best = null
        for (var i = firstTickAfter(alarmTicks, from); i < alarmTicks.length && alarmTicks[i].time <= to; ++i) {
            var left = msToX(alarmTicks[i].time) - 3
            if (x >= left && x < left + 6 && (best === null || alarmTicks[i].index > best.index))
                best = alarmTicks[i]
        }
        return best
    }

    function showHover(x) {
        hoverTime = timeText(xToMs(x))
        hoverLabel.visible = true
        hoverLabel.x = x - hoverLabel.width / 2
    }

    function mergeRuns(segments) {
        var sorted = segments.slice().sort(function (a, b) { return a.start - b.start })
        var runs = []
        for (var i = 0; i < sorted.length; ++i) {
            var last = runs.length > 0 ? runs[runs.length - 1] : null
            if (last && sorted[i].start <= last.end)
                last.end = Math.max(last.end, sorted[i].end)
            else
                runs.push({ start: sorted[i].start, end: sorted[i].end })
        }
        return runs
    }

    // --- preview strip
    function slotTimes(from, to) {
        var slots = []
        for (var k = from; k <= to; ++k)
            slots.push(firstPreviewMs + k * previewSpan)
        return slots
    }

    // The slot that pool image i shows: each image keeps its slot while the row scrolls,
    // and the one that leaves at one end comes back at the other.
    function poolSlot(i, first, pool) {
        return first + ((i - first) % pool + pool) % pool
    }

    // The nearest preview less than the match window away, the earlier in list order
    // on equal distance. Searched in a sorted copy made once per load: each read of
    // the controller's list converts an entry, and every slot of every zoom step read
    // them all.
    function previewUrlAt(t) {
        var sorted = previewTimes
        var low = 0
        var high = sorted.length
        while (low < high) {
            var mid = (low + high) >> 1
            if (sorted[mid].ms <= t - previewWindow)
                low = mid + 1
            else
                high = mid
        }
        var best = null
        var bestDistance = previewWindow
        for (var i = low; i < sorted.length && sorted[i].ms < t + previewWindow; ++i) {
            var distance = Math.abs(sorted[i].ms - t)
            if (distance < bestDistance || (best !== null && distance === bestDistance && sorted[i].index < best.index)) {
                bestDistance = distance
                best = sorted[i]
            }
        }
        return best !== null ? best.url : ""
    }

    function sortedPreviews(list) {
        var sorted = []
        for (var i = 0; i < list.length; ++i) {
            var entry = list[i]
            sorted.push({ ms: Number(entry.ms), url: entry.url, index: i })
        }
        sorted.sort(function (a, b) { return a.ms - b.ms || a.index - b.index })
        return sorted
    }

    // --- loading
    function loadSegments() {
        var c = controller()
        try {
            var list = c ? c.day_timestamp_list() : []
            if (!list || list.length === 0) {
                console.log("[Timeline] Aucun segment vidéo disponible")
                videoSegments = []
                return
            }
            console.log("[Timeline] Chargement de " + list.length + " segments vidéo")
            var segments = []
            for (var i = 0; i < list.length; ++i)
                segments.push({ start: Number(list[i]), end: Number(list[i]) + segmentLength })
            videoSegments = segments
        } catch (e) {
            console.log("[Timeline] Erreur lors du chargement des segments vidéo:", e)
            videoSegments = []
        }
    }

    function loadMarkers() {
        try {
            var c = controller()
            var list = c ? c.day_tags_list_string() : []
            markers = list && list.length > 0 ? list : []
        } catch (e) {
            console.log("[Timeline] loadMarkers :: Erreur lors du chargement des marqueurs:", e)
        }
    }

    function loadAlarms() {
        try {
            var c = controller()
            var list = c ? c.day_alarm_list_string() : []
            alarms = list && list.length > 0 ? list : []
        } catch (e) {
            console.log("[Timeline] loadAlarms :: Erreur lors du chargement des alarmes:", e)
        }
    }

    function loadPreviews() {
        try {
            var c = controller()
            var list = c ? c.day_preview_list_string() : []
            previews = list && list.length > 0 ? list : []
        } catch (e) {
            console.log("[Timeline] loadPreviews :: Erreur lors du chargement des preview:", e)
        }
    }

    function loadAll() {
        loadSegments()
        loadMarkers()
        loadAlarms()
        loadPreviews()
    }

    function seek(timestamp) {
        var c = controller()
        if (c)
            c.set_zrstream_reader_read_timestamp(timestamp)
    }

    onCurrentPositionChanged: {
        cursorShown = true
        updateCursor()
    }
    onZoomFactorChanged: updateCursor()
    onTimelineOffsetXChanged: {
        updateCursor()
        alarmCanvas.requestPaint()
    }
    onBarWidthChanged: {
        setView(zoomFactor, barWidth / 2 - (msToX(currentPosition) - timelineOffsetX))
        updateCursor()
    }

    Component.onCompleted: {
        resetZoom()
        loadAll()
    }

    Connections {
        target: timeline.controller()
        ignoreUnknownSignals: true
        function onTimeChanged() {
            timeline.currentPosition = timeline.controller().get_current_read_time_is_ms()
        }
        function onDataChanged() {
            console.log("[Timeline] Détection du changement de date/caméra - Rechargement des segments et marqueurs")
            timeline.videoSegments = []
            timeline.resetZoom()
            timeline.loadAll()
            timeline.currentPosition = 0
            timeline.cursorShown = false
            timeline.updateCursor()
        }
    }

    // --- drawing, from bottom to top
    Rectangle {
        id: bar
        objectName: "bar"
        x: 0
        y: timeline.barTop
        width: timeline.barWidth
        height: timeline.barHeight
        color: "#484848"
        border.width: 1
        border.color: "#D9D9D9"
        radius: 10
    }

    MouseArea {
        id: area
        objectName: "timelineArea"
        x: 0
        width: timeline.width
        y: timeline.stripTop - 25
        height: timeline.height + timeline.previewSize + timeline.stripGap + 25
        acceptedButtons: Qt.AllButtons
        hoverEnabled: true
        cursorShape: timeline.isDragging ? Qt.ClosedHandCursor : Qt.PointingHandCursor

        onPositionChanged: function (mouse) {
            timeline.showHover(mouse.x)
            if (timeline.isDragging)
                timeline.dragTo(mouse.x)
        }
        onExited: hoverLabel.visible = false
        onPressed: function (mouse) {
            if (mouse.button !== Qt.LeftButton)
                return
            timeline.dragMoved = false
            if (timeline.zoomFactor > 1) {
                timeline.isDragging = true
                timeline.dragLastX = mouse.x
            }
        }
        onReleased: function (mouse) {
            if (mouse.button === Qt.LeftButton && timeline.isDragging)
                timeline.isDragging = false
        }
        onClicked: function (mouse) {
            if (mouse.button === Qt.RightButton) {
                timeline.resetZoom()
                return
            }
            if (mouse.button !== Qt.LeftButton)
                return
            timeline.lastClickTime = timeline.xToMs(mouse.x)
            clickTimer.restart()
        }
        onDoubleClicked: function (mouse) {
            if (mouse.button !== Qt.LeftButton)
                return
            clickTimer.stop()
            timeline.fitToPreviews()
        }
        onWheel: function (wheel) {
            timeline.wheelZoom(wheel.x, wheel.angleDelta.y)
        }
    }

    Timer {
        id: clickTimer
        objectName: "clickTimer"
        interval: 200
        onTriggered: {
            if (!timeline.dragMoved) {
                timeline.seek(timeline.lastClickTime)
                console.log("Clic détecté à la position:", timeline.lastClickTime, "ms")
                timeline.cursorShown = true
            } else {
                console.log("Clic ignoré (drag détecté)")
            }
        }
    }

    // Recorded minutes.
    Item {
        x: 2
        y: timeline.barTop + 2
        width: timeline.barWidth - 4
        height: timeline.barHeight - 4
        clip: true
        Repeater {
            model: timeline.recordedRuns
            Rectangle {
                readonly property real startX: timeline.msToX(modelData.start)
                x: startX - 2
                width: Math.max(1, timeline.msToX(modelData.end) - startX)
                height: parent.height
                color: "#B81414"
            }
        }
    }

    // Preview strip.
    Item {
        id: strip
        objectName: "previewStrip"
        visible: timeline.stripShown
        x: 0
        y: timeline.stripTop
        width: timeline.barWidth
        height: timeline.previewSize
        clip: true
        Item {
            id: previewRow
            objectName: "previewRow"
            // Placed at the first slot in view rather than at the day's first preview, which
            // lies far off at a high zoom: positions stay small, and round as they would alone.
            x: timeline.previewSlotCount > 0
               ? timeline.msToX(timeline.firstPreviewMs + timeline.firstVisibleSlot * timeline.previewSpan) : 0
            // A fixed pool: zooming and dragging move the row and hand the slots that come
            // into view to the images that left it, instead of recreating images.
            Repeater {
                model: timeline.previewPoolSize
                Image {
                    readonly property int slotIndex: timeline.poolSlot(index, timeline.firstVisibleSlot,
                                                                       timeline.previewPoolSize)
                    readonly property bool shown: slotIndex <= timeline.lastVisibleSlot
                    readonly property real slot: timeline.firstPreviewMs + slotIndex * timeline.previewSpan
                    visible: shown
                    x: (slotIndex - timeline.firstVisibleSlot) * timeline.previewSize
                    width: timeline.previewSize
                    height: timeline.previewSize
                    source: shown ? timeline.previewUrlAt(slot) : ""
                    fillMode: Image.PreserveAspectFit
                    smooth: true
                    asynchronous: true
                    sourceSize: Qt.size(timeline.previewSize, timeline.previewSize)
                    opacity: status === Image.Ready ? 1 : 0
                    Behavior on opacity { NumberAnimation { duration: 250; easing.type: Easing.InOutQuad } }
                }
            }
        }
    }

    // Alarm ticks: painted together, hovered and clicked through one area that finds
    // the tick under the pointer; presses beside a tick go on to the bar's area.
    Canvas {
        id: alarmCanvas
        objectName: "alarmTicks"
        x: 0
        y: timeline.stripShown ? timeline.barTop - 129 : timeline.barTop - 25
        width: timeline.barWidth
        height: 25
        onPaint: {
            var ctx = getContext("2d")
            ctx.clearRect(0, 0, width, height)
            var ticks = timeline.alarmTicks
            if (ticks.length === 0)
                return
            ctx.fillStyle = "#f9EE00"
            var lastColumn = NaN
            for (var i = timeline.firstTickAfter(ticks, timeline.xToMs(-6) - 1); i < ticks.length; ++i) {
                var left = timeline.msToX(ticks[i].time) - 3
                if (left >= timeline.barWidth)
                    break
                if (left <= -6)
                    continue
                // Ticks that start in the same pixel column cover each other.
                var column = Math.floor(left)
                if (column !== lastColumn)
                    ctx.fillRect(left, 0, 6, height)
                lastColumn = column
            }
        }
    }

    MouseArea {
        id: alarmArea
        objectName: "alarmTickArea"
        property var hovered: null
        x: 0
        y: alarmCanvas.y
        width: timeline.barWidth
        height: alarmCanvas.height
        hoverEnabled: true
        cursorShape: timeline.isDragging ? Qt.ClosedHandCursor : Qt.PointingHandCursor

        function hidePopup() {
            if (hovered !== null && typeof previewPopup !== "undefined" && previewPopup)
                previewPopup.hidePopup()
            hovered = null
        }
        onPositionChanged: function (mouse) {
            timeline.showHover(mouse.x)
            var tick = timeline.alarmTickAt(mouse.x)
            if (tick === hovered || (tick && hovered && tick.index === hovered.index))
                return
            hidePopup()
            if (!tick)
                return
            hovered = tick
            var c = timeline.controller()
            var path = c ? c.get_alarm_thumbnail_path(tick.stamp) : ""
            var p = mapToGlobal(mouse.x, mouse.y)
            if (typeof previewPopup !== "undefined" && previewPopup)
                previewPopup.showAtGlobal(p.x, p.y, path, tick.stamp)
        }
        onExited: {
            hidePopup()
            hoverLabel.visible = false
        }
        onPressed: function (mouse) {
            mouse.accepted = timeline.alarmTickAt(mouse.x) !== null
        }
        onClicked: function (mouse) {
            var tick = timeline.alarmTickAt(mouse.x)
            if (tick)
                timeline.seek(tick.stamp)
        }
    }

    onAlarmTicksChanged: alarmCanvas.requestPaint()
    onDayPixelsChanged: alarmCanvas.requestPaint()
    onStripShownChanged: alarmCanvas.requestPaint()

    // Ruler.
    Repeater {
        model: timeline.rulerPoolSize
        Item {
            readonly property int tick: timeline.rulerFirstTick + index
            readonly property real time: tick * timeline.rulerStep
            x: timeline.msToX(time)
            y: timeline.height
            visible: tick < timeline.rulerTickCount && x > -60 && x < timeline.barWidth + 60
            Rectangle {
                width: 1
                height: 10
                color: "#AAAAAA"
            }
            Text {
                objectName: "rulerLabel"
                // A tick beyond the bar's ends shows no label: only a clipped piece of it
                // would be seen.
                visible: parent.x >= 0 && parent.x <= timeline.barWidth
                y: 10
                // Centred on its tick, but kept within the bar: the first label of the day
                // would otherwise lose its left half at the view's edge.
                x: {
                    var tickX = parent.x
                    if (tickX >= 0 && tickX - width / 2 < 0)
                        return -tickX
                    if (tickX <= timeline.barWidth && tickX + width / 2 > timeline.barWidth)
                        return timeline.barWidth - tickX - width
                    return -width / 2
                }
                text: timeline.rulerLabel(parent.time)
                font.pixelSize: 10
                color: "#CCCCCC"
            }
        }
    }

    // Tag ticks.
    Repeater {
        model: timeline.markers
        Rectangle {
            id: tagTick
            readonly property string stamp: String(modelData.tag_datetime)
            readonly property real time: timeline.timeOfStamp(stamp)
            x: timeline.msToX(time) - 3
            y: timeline.stripShown ? timeline.barTop - 129 : timeline.barTop - 25
            width: 6
            height: 25
            color: "#00FF00"
            z: bubble.visible ? 5 : 0

            Timer {
                id: bubbleDelay
                interval: 400
                onTriggered: bubble.visible = true
            }

            MouseArea {
                anchors.fill: parent
                hoverEnabled: true
                cursorShape: Qt.PointingHandCursor
                onEntered: bubbleDelay.restart()
                onExited: {
                    bubbleDelay.stop()
                    bubble.visible = false
                }
                onClicked: timeline.seek(tagTick.stamp)
            }

            Item {
                id: bubble
                visible: false
                y: tagTick.height
                x: (tagTick.width - width) / 2
                width: bubbleText.implicitWidth + 20
                height: bubbleText.implicitHeight + 20 + 12

                Canvas {
                    x: (parent.width - 12) / 2
                    width: 12
                    height: 12
                    onPaint: {
                        var ctx = getContext("2d")
                        ctx.fillStyle = Qt.rgba(80 / 255, 79 / 255, 81 / 255, 0.70)
                        ctx.beginPath()
                        ctx.moveTo(6, 0)
                        ctx.lineTo(12, 12)
                        ctx.lineTo(0, 12)
                        ctx.closePath()
                        ctx.fill()
                    }
                }
                Rectangle {
                    y: 12
                    width: parent.width
                    height: parent.height - 12
                    radius: 8
                    color: Qt.rgba(80 / 255, 79 / 255, 81 / 255, 0.70)
                    Text {
                        id: bubbleText
                        anchors.centerIn: parent
                        text: (modelData.tag_name ? modelData.tag_name : "Marqueur") + " - "
                              + (modelData.tag_description ? modelData.tag_description : "Marqueur standard")
                        textFormat: Text.PlainText
                        color: "white"
                        font.pixelSize: 13
                        font.family: "Arial"
                        font.weight: Font.Medium
                        maximumLineCount: 1
                        horizontalAlignment: Text.AlignHCenter
                    }
                }
            }
        }
    }

    // Read cursor.
    Rectangle {
        id: cursor
        objectName: "cursor"
        width: 3
        color: "#21F3F3"
        x: timeline.cursorPosition - width / 2
        y: timeline.stripShown ? timeline.stripTop : timeline.barTop
        height: timeline.barTop + timeline.barHeight + 10 - y
        visible: timeline.cursorShown && timeline.cursorPosition >= timeline.timelineOffsetX
                 && timeline.cursorPosition <= timeline.timelineOffsetX + timeline.dayPixels
    }

    Rectangle {
        id: hoverLabel
        objectName: "hoverLabel"
        visible: false
        color: "transparent"
        radius: 4
        width: hoverText.implicitWidth + 10
        height: hoverText.implicitHeight + 6
        y: area.y + area.height - height / 2
        Text {
            id: hoverText
            anchors.centerIn: parent
            text: timeline.hoverTime
            color: "white"
            font.pixelSize: 12
        }
    }
}
