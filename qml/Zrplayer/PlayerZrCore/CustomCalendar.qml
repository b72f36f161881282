import QtQuick
import QtQuick.Controls.Basic

// Month calendar that offers only the months and days that hold recordings.
Rectangle {
    id: calendar

    property bool compact: true
    property int cornerRadius: 10
    property date currentMonth: new Date(new Date().getFullYear(), new Date().getMonth(), 1)
    property var selectedDate: null
    property var availableDates: undefined
    property string localeName: "fr_FR"
    signal dateSelected(date d)

    // Derived state.
    property var _availableSet: ({})
    property var _availableMonths: []
    readonly property int _year: currentMonth.getFullYear()
    readonly property int _month: currentMonth.getMonth()
    readonly property var _locale: Qt.locale(localeName)
    readonly property int _firstDayOfWeek: _locale.firstDayOfWeek % 7
    readonly property int _leadBlanks: ((new Date(_year, _month, 1).getDay() - _firstDayOfWeek) % 7 + 7) % 7
    readonly property int _daysInMonth: new Date(_year, _month + 1, 0).getDate()
    readonly property int _cells: Math.ceil((_leadBlanks + _daysInMonth) / 7) * 7
    readonly property int _weekRows: _cells / 7
    readonly property string _monthKey: monthKey(currentMonth)
    readonly property int _monthIndex: _availableMonths.indexOf(_monthKey)
    readonly property bool canGoPrevious: enabled && _monthIndex > 0
    readonly property bool canGoNext: enabled && _monthIndex >= 0 && _monthIndex < _availableMonths.length - 1
    readonly property string titleText: capitalise(currentMonth.toLocaleDateString(_locale, "MMMM yyyy"))

    // Metrics.
    readonly property int headerFontSize: compact ? 14 : 16
    readonly property int dayNameFontSize: compact ? 10 : 12
    readonly property int dayFontSize: compact ? 12 : 15
    readonly property int sectionSpacing: compact ? 6 : 10
    readonly property int outerMargin: compact ? 8 : 12
    readonly property int headerHeight: compact ? 36 : 44
    readonly property int dayNameHeight: compact ? 18 : 22
    readonly property int gridSpacing: 4
    readonly property int cellSide: Math.max(0, Math.floor((width - 2 * outerMargin - 24) / 7))

    implicitWidth: compact ? 280 : 360
    implicitHeight: 2 * outerMargin + headerHeight + dayNameHeight + 2 * sectionSpacing
                    + _weekRows * cellSide + (_weekRows - 1) * gridSpacing

    color: "#121212"
    radius: cornerRadius
    border.width: 1
    border.color: Qt.rgba(1, 1, 1, 0.08)

    function pad2(n) { return (n < 10 ? "0" : "") + n }
    function dayKey(d) { return d.getFullYear() + "-" + pad2(d.getMonth() + 1) + "-" + pad2(d.getDate()) }
    function monthKey(d) { return d.getFullYear() + "-" + pad2(d.getMonth() + 1) }

    function capitalise(text) {
        return text.replace(/(^|\s)(\S)/g, function (m, space, letter) { return space + letter.toUpperCase() })
    }

    // The forms a caller may give: a list, a set, a JSON text, or a text of days
    // separated by commas, blanks or semicolons.
    function toList(value) {
        if (value === null || value === undefined)
            return []
        if (Array.isArray(value))
            return value
        if (typeof value === "string") {
            var t = value.trim()
            if ((t.startsWith("[") && t.endsWith("]")) || (t.length >= 2 && t.startsWith("\"") && t.endsWith("\""))) {
                try {
                    var parsed = JSON.parse(t)
                    if (Array.isArray(parsed))
                        return parsed
                    if (typeof parsed === "string")
                        return [parsed]
                } catch (e) {
                }
            }
            return value.split(/[,\s;]+/).filter(function (piece) { return piece.length > 0 })
        }
        if (typeof value === "object") {
            if (typeof value.forEach === "function" && typeof value.size === "number") {
                var items = []
                value.forEach(function (v) { items.push(v) })
                return items
            }
            if (typeof value.length === "number") {
                var copy = []
                for (var i = 0; i < value.length; ++i)
                    copy.push(value[i])
                return copy
            }
        }
        return [value]
    }

    function normalise(entry) {
        if (entry instanceof Date)
            return isNaN(entry.getTime()) ? "" : dayKey(entry)
        var text = String(entry).trim()
        var m = text.match(/^(\d{4})[-\/](\d{1,2})[-\/](\d{1,2})$/)
        if (m)
            return m[1] + "-" + pad2(parseInt(m[2], 10)) + "-" + pad2(parseInt(m[3], 10))
        var d = new Date(text)
        return isNaN(d.getTime()) ? text : dayKey(d)
    }

    function rebuildAvailable() {
        var list = toList(availableDates)
        var set = {}
        var months = []
        for (var i = 0; i < list.length; ++i) {
            var key = normalise(list[i])
            set[key] = true
            if (key.length >= 7) {
                var month = key.substring(0, 7)
                if (months.indexOf(month) < 0)
                    months.push(month)
            }
        }
        months.sort()
        _availableSet = set
        _availableMonths = months
        if (months.length > 0 && months.indexOf(monthKey(currentMonth)) < 0)
            currentMonth = monthFromKey(months[0])
    }

    function monthFromKey(key) {
        return new Date(parseInt(key.substring(0, 4), 10), parseInt(key.substring(5, 7), 10) - 1, 1)
    }

    function isAvailable(day) {
        return _availableSet[_year + "-" + pad2(_month + 1) + "-" + pad2(day)] === true
    }

    function isSelected(day) {
        var s = selectedDate
        return s instanceof Date && !isNaN(s.getTime()) && s.getFullYear() === _year && s.getMonth() === _month
               && s.getDate() === day
    }

    function goPrevious() {
        if (canGoPrevious)
            currentMonth = monthFromKey(_availableMonths[_monthIndex - 1])
    }

    function goNext() {
        if (canGoNext)
            currentMonth = monthFromKey(_availableMonths[_monthIndex + 1])
    }

    function tapDay(day) {
        if (!enabled || day < 1 || day > _daysInMonth || !isAvailable(day))
            return
        var d = new Date(_year, _month, day)
        selectedDate = d
        dateSelected(d)
    }

    onAvailableDatesChanged: rebuildAvailable()
    onCurrentMonthChanged: {
        if (currentMonth.getDate() !== 1 || currentMonth.getHours() !== 0)
            currentMonth = new Date(currentMonth.getFullYear(), currentMonth.getMonth(), 1)
    }

    Column {
        id: content
        anchors.fill: parent
        anchors.margins: calendar.outerMargin
        spacing: calendar.sectionSpacing

        Row {
            width: parent.width
            height: calendar.headerHeight
            spacing: 6

            ToolButton {
                id: previousButton
                objectName: "previousButton"
                text: "‹"
                padding: 6
                enabled: calendar.canGoPrevious
                opacity: enabled ? 1.0 : 0.3
                anchors.verticalCenter: parent.verticalCenter
                onClicked: calendar.goPrevious()
                contentItem: Text {
                    text: previousButton.text
                    font.pixelSize: calendar.headerFontSize
                    color: previousButton.enabled ? "white" : "#9e9e9e"
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                }
                background: Rectangle {
                    radius: 6
                    border.width: 1
                    border.color: Qt.rgba(1, 1, 1, 0.10)
                    color: !previousButton.enabled ? "transparent"
                           : previousButton.pressed ? Qt.rgba(1, 1, 1, 0.18)
                           : previousButton.hovered ? Qt.rgba(1, 1, 1, 0.10) : "transparent"
                }
            }

            Text {
                objectName: "title"
                width: parent.width - previousButton.width - nextButton.width - 12
                anchors.verticalCenter: parent.verticalCenter
                text: calendar.titleText
                font.pixelSize: calendar.headerFontSize
                font.bold: true
                horizontalAlignment: Text.AlignHCenter
                color: calendar.enabled && (calendar.canGoPrevious || calendar.canGoNext) ? "white" : "#9e9e9e"
            }

            ToolButton {
                id: nextButton
                objectName: "nextButton"
                text: "›"
                padding: 6
                enabled: calendar.canGoNext
                opacity: enabled ? 1.0 : 0.3
                anchors.verticalCenter: parent.verticalCenter
                onClicked: calendar.goNext()
                contentItem: Text {
                    text: nextButton.text
                    font.pixelSize: calendar.headerFontSize
                    color: nextButton.enabled ? "white" : "#9e9e9e"
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                }
                background: Rectangle {
                    radius: 6
                    border.width: 1
                    border.color: Qt.rgba(1, 1, 1, 0.10)
                    color: !nextButton.enabled ? "transparent"
                           : nextButton.pressed ? Qt.rgba(1, 1, 1, 0.18)
                           : nextButton.hovered ? Qt.rgba(1, 1, 1, 0.10) : "transparent"
                }
            }
        }

        Row {
            height: calendar.dayNameHeight
            spacing: calendar.gridSpacing
            Repeater {
                model: 7
                Text {
                    width: calendar.cellSide
                    height: calendar.dayNameHeight
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                    color: "white"
                    font.pixelSize: calendar.dayNameFontSize
                    text: calendar._locale.standaloneDayName(((calendar._firstDayOfWeek + index) % 7),
                                                             Locale.NarrowFormat).toUpperCase()
                }
            }
        }

        Grid {
            id: grid
            objectName: "dayGrid"
            columns: 7
            columnSpacing: calendar.gridSpacing
            rowSpacing: calendar.gridSpacing

            Repeater {
                model: calendar._cells
                Rectangle {
                    id: cell
                    objectName: "dayCell"
                    readonly property int dayNumber: index - calendar._leadBlanks + 1
                    readonly property bool inMonth: dayNumber >= 1 && dayNumber <= calendar._daysInMonth
                    readonly property bool available: inMonth && calendar.isAvailable(dayNumber)
                    readonly property bool selected: inMonth && calendar.isSelected(dayNumber)
                    width: calendar.cellSide
                    height: calendar.cellSide
                    radius: 10
                    color: selected ? "#2196F3"
                         : (available && cellArea.containsMouse && calendar.enabled) ? Qt.rgba(1, 1, 1, 0.10)
                         : "transparent"
                    border.width: available && !selected ? 1 : 0
                    border.color: Qt.rgba(1, 1, 1, 0.10)

                    Text {
                        objectName: "dayNumber"
                        anchors.centerIn: parent
                        visible: cell.inMonth
                        text: cell.inMonth ? cell.dayNumber : ""
                        font.pixelSize: calendar.dayFontSize
                        font.bold: cell.selected
                        color: cell.available ? "white" : "#8a8a8a"
                    }

                    MouseArea {
                        id: cellArea
                        anchors.fill: parent
                        hoverEnabled: calendar.enabled
                        enabled: cell.available
                        onClicked: calendar.tapDay(cell.dayNumber)
                    }
                }
            }
        }
    }
}
