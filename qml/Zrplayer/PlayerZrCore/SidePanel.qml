import QtQuick
import QtQuick.Controls.Basic
import PlayerZrCore 1.0
import "components"

// Left view: tabs of the home, alarms and markers pages, the camera selector and the
// update notice. It folds to a strip of tab buttons and tells the host.
Rectangle {
    id: root
    objectName: "sidePanel"

    property bool panelOpen: true
    property bool updateToastDismissed: false
    property var _videoWidget: null
    readonly property alias currentTab: tabBar.currentIndex
    readonly property alias cameraModel: cameraList
    readonly property alias cameraSelector: cameraSelector
    readonly property alias homePanel: homePanel
    readonly property alias alarmsPanel: alarmsPanel
    readonly property alias markersPanel: markersPanel
    readonly property string iconFolder: "qrc:/qml/Zrplayer/resources/icons/"

    signal panelStateChanged(bool isOpen)

    color: "#1E1E1E"
    Behavior on width { NumberAnimation { duration: 300; easing.type: Easing.InOutQuad } }

    ListModel { id: cameraList }

    // Hidden: it only keeps the current tab.
    TabBar {
        id: tabBar
        visible: false
        TabButton {}
        TabButton {}
        TabButton {}
    }

    function selectTab(index) {
        tabBar.currentIndex = index
        if (!panelOpen) {
            panelOpen = true
            panelStateChanged(true)
        }
    }

    function collapse() {
        tabBar.currentIndex = 0
        panelOpen = false
        panelStateChanged(false)
    }

    onPanelOpenChanged: {
        if (panelOpen) {
            Qt.callLater(function () {
                var current = tabBar.currentIndex
                tabBar.currentIndex = -1
                tabBar.currentIndex = current
            })
        }
    }

    Component.onCompleted: {
        if (typeof videoWidget !== "undefined" && videoWidget) {
            _videoWidget = videoWidget
            console.log("[SidePanel] videoWidget global injecté =", videoWidget)
            alarmsPanel.videoWidget = videoWidget
            markersPanel.videoWidget = videoWidget
        } else {
            console.error("[SidePanel] videoWidget global INEXISTANT dans ce contexte !")
        }
        homePanel.start()
    }

    SeparatorZrCore {
        vertical: true
        borderColor: "#A0A0A0"
        width: 4
        height: root.height * 0.8
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.topMargin: 15
        z: 2
    }

    Column {
        id: mainColumn
        anchors.fill: parent
        anchors.leftMargin: 10
        anchors.rightMargin: 10
        anchors.topMargin: 30
        anchors.bottomMargin: 30
        spacing: 0
        clip: true

        Item {
            id: navigation
            width: parent.width
            height: root.panelOpen ? 60 + 30 : mainColumn.height

            Row {
                visible: root.panelOpen
                anchors.left: parent.left
                anchors.leftMargin: 10
                y: (60 - 48) / 2
                spacing: 10
                Repeater {
                    model: ["home", "alarm", "mark"]
                    ButtonTab {
                        objectName: "tab_" + modelData
                        iconSource: root.iconFolder + modelData + ".svg"
                        checkable: false
                        checked: tabBar.currentIndex === index
                        borderColor: checked ? "white" : "transparent"
                        onClicked: root.selectTab(index)
                    }
                }
            }

            Rectangle {
                id: collapseButton
                objectName: "collapseButton"
                visible: root.panelOpen
                width: 48
                height: 48
                radius: 10
                anchors.right: parent.right
                anchors.rightMargin: 10
                y: (60 - 48) / 2
                color: collapseArea.pressed ? "#CCCCCC" : (collapseArea.containsMouse ? "#3E3E3E" : "transparent")
                Image {
                    anchors.centerIn: parent
                    width: 30
                    height: 30
                    sourceSize: Qt.size(30, 30)
                    source: root.iconFolder + "minimize.svg"
                }
                MouseArea {
                    id: collapseArea
                    anchors.fill: parent
                    hoverEnabled: true
                    cursorShape: Qt.PointingHandCursor
                    onClicked: root.collapse()
                }
            }

            Column {
                anchors.centerIn: parent
                spacing: 40
                opacity: root.panelOpen ? 0 : 1
                visible: opacity > 0
                Behavior on opacity { NumberAnimation { duration: 200 } }
                Repeater {
                    model: ["home", "alarm", "mark"]
                    ButtonTab {
                        iconSource: root.iconFolder + modelData + ".svg"
                        checkable: false
                        checked: tabBar.currentIndex === index
                        borderColor: checked ? "white" : "transparent"
                        onClicked: root.selectTab(index)
                    }
                }
            }
        }

        Item {
            id: container
            width: parent.width
            height: Math.max(0, mainColumn.height - navigation.height)
            visible: opacity > 0
            opacity: root.panelOpen ? 1 : 0
            Behavior on opacity { NumberAnimation { duration: 200 } }

            Rectangle {
                anchors.fill: parent
                anchors.leftMargin: 10
                anchors.rightMargin: 10
                color: "#1A1A1A"
                radius: 10

                Rectangle {
                    anchors.fill: parent
                    anchors.topMargin: 10
                    color: "#1A1A1A"
                }

                Column {
                    anchors.fill: parent
                    spacing: 10

                    Item {
                        width: parent.width
                        height: cameraSelector.height + 19

                        ButtonCamera {
                            id: cameraSelector
                            objectName: "cameraSelector"
                            x: 19
                            y: 19
                            width: parent.width - 38
                            color: "transparent"
                            radius: 8
                            model: cameraList
                            onCameraChanged: function (index) {
                                if (index >= 0 && cameraList.count > 0 && root._videoWidget)
                                    root._videoWidget.set_selected_camera(cameraList.get(index).camera)
                            }
                        }
                    }

                    Item {
                        width: parent.width
                        height: Math.max(0, parent.height - cameraSelector.height - 10 - 19)
                        HomePanel {
                            id: homePanel
                            anchors.fill: parent
                            anchors.leftMargin: 10
                            anchors.rightMargin: 10
                            visible: tabBar.currentIndex === 0
                            cameraModel: cameraList
                            cameraSelector: cameraSelector
                        }
                        AlarmsPanel {
                            id: alarmsPanel
                            anchors.fill: parent
                            anchors.leftMargin: 10
                            anchors.rightMargin: 10
                            visible: tabBar.currentIndex === 1
                        }
                        MarkersPanel {
                            id: markersPanel
                            anchors.fill: parent
                            anchors.leftMargin: 10
                            anchors.rightMargin: 10
                            visible: tabBar.currentIndex === 2
                        }
                    }
                }
            }
        }
    }

    UpdateToast {
        id: toast
        objectName: "updateToast"
        z: 10
        anchors.top: parent.top
        anchors.right: parent.right
        anchors.margins: 14
        width: Math.min(320, root.width - 24)
        visible: root.panelOpen && typeof updateNotifier !== "undefined" && updateNotifier !== null
                 && updateNotifier.updateAvailable && !root.updateToastDismissed
        label: typeof updateNotifier !== "undefined" && updateNotifier ? updateNotifier.updateLabel : ""
        onUpdateClicked: updateNotifier.openUpdateDialog()
        onDismissed: root.updateToastDismissed = true
    }
}
