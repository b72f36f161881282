import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import QtQuick.Window
import "components"

// Export window bound to the export controller. Created once by the timeline view and
// shown for each export request. Every value comes from the controller and every change
// goes back to it; without a controller it shows demonstration values.
Window {
    id: popup
    objectName: "exportPopup"
    property var controller: null

    readonly property var _cameraModel: controller ? controller.cameraModel : ["CAMERA 1", "CAMERA 2"]
    readonly property int _cameraIndex: controller ? controller.cameraIndex : 0
    readonly property var _streamModel: controller ? controller.streamModel
                                                   : ["Flux 1 — 1920×1080 (H.265)", "Flux 2 — 640×360 (H.264)"]
    readonly property int _streamIndex: controller ? controller.streamIndex : 0
    readonly property string _date: controller ? controller.date : "2026-06-17"
    readonly property string _beginTime: controller ? controller.beginTime : "10:30:00"
    readonly property string _endTime: controller ? controller.endTime : "10:31:00"
    readonly property string _durationText: controller ? controller.durationText : "Durée : 1 min 00 s"
    readonly property bool _rangeValid: controller ? controller.rangeValid : true
    readonly property var _formatModel: controller ? controller.formatModel
                                                   : ["H.264 (.mp4)", "H.265 (.mp4)", "MJPEG (.avi)", "VP9 (.webm)", "RAW (zrcore format)"]
    readonly property int _formatIndex: controller ? controller.formatIndex : 0
    readonly property bool _audioAvailable: controller ? controller.audioAvailable : true
    readonly property bool _audioEnabled: controller ? controller.audioEnabled : false
    readonly property bool _overlayEnabled: controller ? controller.overlayEnabled : true
    readonly property var _overlaySizeModel: controller ? controller.overlaySizeModel : ["Petit", "Moyen", "Grand", "XL"]
    readonly property int _overlaySizeIndex: controller ? controller.overlaySizeIndex : 1
    readonly property string _directory: controller ? controller.directory : "~/Documents"
    readonly property string _fileBaseName: controller ? controller.fileBaseName : "CAMERA1_2026-06-17_103000_H264"
    readonly property string _extension: controller ? controller.extension : ".mp4"

    readonly property color bgColor: "#202020"
    readonly property color cardColor: "#1A1A1A"
    readonly property color fieldColor: "#000000"
    readonly property color edgeColor: "#444444"
    readonly property color accent: "#2196F3"
    readonly property color accentHover: "#1976D2"
    readonly property color accentPressed: "#1565C0"
    readonly property color textColor: "#FFFFFF"
    readonly property color textMuted: "#B0B0B0"
    readonly property color textDim: "#757575"
    readonly property color errorColor: "#FF5555"
    readonly property int labelW: 84

    // The controls, for the hosts and tests that drive the window.
    readonly property alias cameraBox: cameraBox
    readonly property alias streamBox: streamBox
    readonly property alias beginField: beginField
    readonly property alias endField: endField
    readonly property alias durationLabel: durationLabel
    readonly property alias formatBox: formatBox
    readonly property alias audioSwitch: audioSwitch
    readonly property alias audioOnlyNote: audioOnlyNote
    readonly property alias overlaySwitch: overlaySwitch
    readonly property alias sizeBox: sizeBox
    readonly property alias nameField: nameField
    readonly property alias exportButton: exportButton

    width: 472
    height: Math.round(card.implicitHeight)
    minimumWidth: 472
    minimumHeight: height
    flags: Qt.Dialog | Qt.FramelessWindowHint
    modality: Qt.ApplicationModal
    color: "transparent"
    title: qsTr("Exportation")

    function centerOnScreen() {
        x = Math.round(Screen.virtualX + (Screen.width - width) / 2)
        y = Math.round(Screen.virtualY + (Screen.height - height) / 2)
    }

    // Fields commit when editing finishes, and a click on the button leaves them the
    // focus: the times first, then the name, as a new begin time renames the file.
    function startExport() {
        if (!controller)
            return
        controller.beginTime = beginField.displayText
        controller.endTime = endField.displayText
        controller.fileBaseName = nameField.text
        controller.doExport()
    }

    // User interaction breaks the first bindings: each opening copies the values again.
    onVisibleChanged: {
        if (!visible || !controller)
            return
        cameraBox.currentIndex = controller.cameraIndex
        streamBox.currentIndex = controller.streamIndex
        formatBox.currentIndex = controller.formatIndex
        sizeBox.currentIndex = controller.overlaySizeIndex
        beginField.text = controller.beginTime
        endField.text = controller.endTime
        nameField.text = controller.fileBaseName
        audioSwitch.checked = controller.audioEnabled
        overlaySwitch.checked = controller.overlayEnabled
    }

    Connections {
        target: popup.controller
        ignoreUnknownSignals: true
        function onRequestClose() { popup.close() }
        function onFileBaseNameChanged() { nameField.text = popup.controller.fileBaseName }
    }

    Shortcut {
        sequence: "Escape"
        onActivated: popup.close()
    }

    component DarkField: TextField {
        color: popup.textColor
        font.pixelSize: 14
        selectByMouse: true
        leftPadding: 10
        rightPadding: 10
        background: Rectangle {
            radius: 8
            color: popup.fieldColor
            border.width: 1
            border.color: parent.activeFocus ? popup.accent : popup.edgeColor
            Behavior on border.color { ColorAnimation { duration: 120 } }
        }
    }

    component FieldLabel: Text {
        color: popup.textMuted
        font.pixelSize: 14
        verticalAlignment: Text.AlignVCenter
        Layout.preferredWidth: popup.labelW
    }

    component SectionTitle: Row {
        property string text
        topPadding: 4
        spacing: 9
        Rectangle { width: 3; height: 14; radius: 2; color: popup.accent; anchors.verticalCenter: parent.verticalCenter }
        Text {
            text: parent.text
            color: popup.textColor
            font.pixelSize: 12
            font.weight: Font.DemiBold
            font.letterSpacing: 1.2
            font.capitalization: Font.AllUppercase
        }
    }

    component ActionButton: Rectangle {
        id: action
        property string label: ""
        property bool primary: false
        signal clicked()
        radius: 10
        implicitHeight: 36
        implicitWidth: actionText.implicitWidth + 44
        opacity: enabled ? 1.0 : 0.5
        color: primary ? (actionArea.pressed ? popup.accentPressed : actionArea.containsMouse ? popup.accentHover : popup.accent)
                       : (actionArea.containsMouse ? "#2A2A2A" : "transparent")
        border.width: primary ? 0 : 1
        border.color: "#777777"
        Text {
            id: actionText
            anchors.centerIn: parent
            text: action.label
            color: action.primary ? "#FFFFFF" : "#EEEEEE"
            font.pixelSize: 14
        }
        MouseArea {
            id: actionArea
            anchors.fill: parent
            enabled: action.enabled
            hoverEnabled: true
            cursorShape: Qt.PointingHandCursor
            onClicked: action.clicked()
        }
    }

    component Card: Rectangle {
        default property alias content: cardContent.data
        width: parent.width
        color: popup.cardColor
        radius: 8
        border.width: 1
        border.color: popup.edgeColor
        implicitHeight: cardContent.implicitHeight + 24
        Item {
            id: cardContent
            x: 12
            y: 12
            width: parent.width - 24
            implicitHeight: childrenRect.height
        }
    }

    Rectangle {
        id: card
        anchors.fill: parent
        radius: 12
        color: popup.bgColor
        border.width: 1
        border.color: "#555555"
        implicitHeight: content.implicitHeight + 36

        Column {
            id: content
            x: 18
            y: 18
            width: popup.width - 36
            spacing: 14

            Item {
                width: parent.width
                height: 30
                MouseArea {
                    anchors.fill: parent
                    onPressed: popup.startSystemMove()
                }
                RowLayout {
                    anchors.fill: parent
                    spacing: 9
                    Image {
                        source: "qrc:/qml/Zrplayer/resources/icons/export.svg"
                        sourceSize: Qt.size(19, 19)
                        Layout.preferredWidth: 19
                        Layout.preferredHeight: 19
                        fillMode: Image.PreserveAspectFit
                    }
                    Text {
                        text: qsTr("Exporter une séquence vidéo")
                        color: popup.textColor
                        font.pixelSize: 18
                        Layout.fillWidth: true
                    }
                    Rectangle {
                        Layout.preferredWidth: 26
                        Layout.preferredHeight: 26
                        radius: 6
                        color: closeArea.containsMouse ? "#3A3A3A" : "transparent"
                        Text {
                            anchors.centerIn: parent
                            text: "✕"
                            font.pixelSize: 14
                            color: closeArea.containsMouse ? popup.textColor : popup.textMuted
                        }
                        MouseArea {
                            id: closeArea
                            anchors.fill: parent
                            hoverEnabled: true
                            cursorShape: Qt.PointingHandCursor
                            onClicked: popup.close()
                        }
                    }
                }
            }

            SeparatorZrCore { width: parent.width; borderColor: "#666666" }

            SectionTitle { text: qsTr("Séquence") }
            Card {
                GridLayout {
                    width: parent.width
                    columns: 2
                    columnSpacing: 12
                    rowSpacing: 11

                    FieldLabel { text: qsTr("Caméra") }
                    ComboBoxZrCore {
                        id: cameraBox
                        Layout.fillWidth: true
                        model: popup._cameraModel
                        currentIndex: popup._cameraIndex
                        onActivated: index => {
                            if (!popup.controller)
                                return
                            popup.controller.cameraIndex = index
                            streamBox.currentIndex = popup.controller.streamIndex
                        }
                    }

                    FieldLabel { text: qsTr("Flux") }
                    ComboBoxZrCore {
                        id: streamBox
                        Layout.fillWidth: true
                        model: popup._streamModel
                        currentIndex: popup._streamIndex
                        enabled: count > 1
                        onActivated: index => {
                            if (popup.controller)
                                popup.controller.streamIndex = index
                        }
                    }

                    FieldLabel { text: qsTr("Date") }
                    Text { text: popup._date; color: popup.textColor; font.pixelSize: 14 }

                    FieldLabel { text: qsTr("Plage") }
                    RowLayout {
                        Layout.fillWidth: true
                        spacing: 8
                        DarkField {
                            id: beginField
                            Layout.fillWidth: true
                            horizontalAlignment: TextInput.AlignHCenter
                            inputMask: "99:99:99;0"
                            text: popup._beginTime
                            onEditingFinished: if (popup.controller) popup.controller.beginTime = displayText
                        }
                        Text { text: "→"; color: "#888888"; font.pixelSize: 16 }
                        DarkField {
                            id: endField
                            Layout.fillWidth: true
                            horizontalAlignment: TextInput.AlignHCenter
                            inputMask: "99:99:99;0"
                            text: popup._endTime
                            onEditingFinished: if (popup.controller) popup.controller.endTime = displayText
                        }
                    }

                    Item { Layout.preferredWidth: popup.labelW; Layout.preferredHeight: 1 }
                    Text {
                        id: durationLabel
                        text: popup._durationText
                        font.pixelSize: 12
                        color: popup._rangeValid ? popup.accent : popup.errorColor
                    }
                }
            }

            SectionTitle { text: qsTr("Sortie") }
            Card {
                GridLayout {
                    width: parent.width
                    columns: 2
                    columnSpacing: 12
                    rowSpacing: 11

                    FieldLabel { text: qsTr("Format") }
                    ComboBoxZrCore {
                        id: formatBox
                        Layout.fillWidth: true
                        model: popup._formatModel
                        currentIndex: popup._formatIndex
                        onActivated: index => {
                            if (popup.controller)
                                popup.controller.formatIndex = index
                        }
                    }

                    Item { Layout.preferredWidth: popup.labelW; Layout.preferredHeight: 1 }
                    RowLayout {
                        Layout.fillWidth: true
                        spacing: 10
                        SwitchZrCore {
                            id: audioSwitch
                            iconSource: ""
                            enabled: popup._audioAvailable
                            checked: popup._audioEnabled
                            onToggled: if (popup.controller) popup.controller.audioEnabled = checked
                        }
                        Text {
                            text: qsTr("Inclure le son")
                            font.pixelSize: 14
                            color: popup._audioAvailable ? popup.textColor : popup.textDim
                        }
                        Text {
                            id: audioOnlyNote
                            text: qsTr("(MP4 uniquement)")
                            font.pixelSize: 12
                            color: popup.textDim
                            visible: !popup._audioAvailable
                            Layout.fillWidth: true
                        }
                    }
                }
            }

            SectionTitle { text: qsTr("Incrustation horodatage") }
            Card {
                GridLayout {
                    width: parent.width
                    columns: 2
                    columnSpacing: 12
                    rowSpacing: 11

                    Item { Layout.preferredWidth: popup.labelW; Layout.preferredHeight: 1 }
                    RowLayout {
                        Layout.fillWidth: true
                        spacing: 10
                        SwitchZrCore {
                            id: overlaySwitch
                            iconSource: ""
                            checked: popup._overlayEnabled
                            onToggled: if (popup.controller) popup.controller.overlayEnabled = checked
                        }
                        Text {
                            text: qsTr("Incruster date et heure")
                            color: popup.textColor
                            font.pixelSize: 14
                            Layout.fillWidth: true
                        }
                    }

                    FieldLabel { text: qsTr("Taille") }
                    ComboBoxZrCore {
                        id: sizeBox
                        Layout.fillWidth: true
                        model: popup._overlaySizeModel
                        currentIndex: popup._overlaySizeIndex
                        enabled: overlaySwitch.checked
                        onActivated: index => {
                            if (popup.controller)
                                popup.controller.overlaySizeIndex = index
                        }
                    }
                }
            }

            SectionTitle { text: qsTr("Destination") }
            Card {
                ColumnLayout {
                    width: parent.width
                    spacing: 10

                    RowLayout {
                        Layout.fillWidth: true
                        spacing: 8
                        DarkField {
                            Layout.fillWidth: true
                            readOnly: true
                            text: popup._directory
                            color: popup.textMuted
                        }
                        Rectangle {
                            radius: 10
                            implicitHeight: 34
                            implicitWidth: browseRow.implicitWidth + 24
                            color: browseArea.containsMouse ? "#2A2A2A" : "transparent"
                            border.width: 1
                            border.color: "#777777"
                            Row {
                                id: browseRow
                                anchors.centerIn: parent
                                spacing: 6
                                Image {
                                    source: "qrc:/qml/Zrplayer/resources/icons/folder_white.svg"
                                    sourceSize: Qt.size(15, 15)
                                    width: 15
                                    height: 15
                                    anchors.verticalCenter: parent.verticalCenter
                                }
                                Text { text: qsTr("Parcourir"); color: "#EEEEEE"; font.pixelSize: 14 }
                            }
                            MouseArea {
                                id: browseArea
                                anchors.fill: parent
                                hoverEnabled: true
                                cursorShape: Qt.PointingHandCursor
                                onClicked: if (popup.controller) popup.controller.chooseDirectory()
                            }
                        }
                    }

                    RowLayout {
                        Layout.fillWidth: true
                        spacing: 6
                        DarkField {
                            id: nameField
                            Layout.fillWidth: true
                            text: popup._fileBaseName
                            onEditingFinished: if (popup.controller) popup.controller.fileBaseName = text
                        }
                        Text { text: popup._extension; color: popup.textDim; font.pixelSize: 14 }
                    }
                }
            }

            RowLayout {
                width: parent.width
                spacing: 10
                Item { Layout.fillWidth: true }
                ActionButton {
                    label: qsTr("Annuler")
                    onClicked: popup.close()
                }
                ActionButton {
                    id: exportButton
                    label: qsTr("Exporter")
                    primary: true
                    enabled: popup._rangeValid
                    onClicked: popup.startExport()
                }
            }
        }
    }
}
