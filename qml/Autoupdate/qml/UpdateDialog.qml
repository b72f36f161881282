import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts

// The update dialog's card: both versions, the release notes, the download's
// progress and outcome. Everything it shows comes from "updateController".
Rectangle {
    id: root

    readonly property color cBackground: "#202020"
    readonly property color cSurface: "#2A2A2A"
    readonly property color cBorder: "#3A3A3A"
    readonly property color cText: "#FFFFFF"
    readonly property color cTextSecondary: "#B0B0B0"
    readonly property color cTextDim: "#8A8A8A"
    readonly property color cAccent: "#2196F3"
    readonly property color cAccentSoftBg: "#262196F3"
    readonly property color cAccentSoftTx: "#64B5F6"
    readonly property color cError: "#F44336"

    readonly property string iconFolder: "qrc:/imgs/update/"

    // Speed measured by the view alone, over the last second.
    property real _dlSpeed: 0
    property real _dlLast: 0
    // false: the user's own track; true: the major upgrade.
    property bool _selMajor: false

    implicitWidth: 540
    implicitHeight: content.implicitHeight + 2 * 22
    color: cBackground
    radius: 12
    border.width: 1
    border.color: cBorder

    function humanizeBytes(b) {
        if (b <= 0)
            return "—"
        if (b < 1024)
            return b + " o"
        if (b < 1048576)
            return (b / 1024).toFixed(1) + " Ko"
        if (b < 1073741824)
            return (b / 1048576).toFixed(1) + " Mo"
        return (b / 1073741824).toFixed(2) + " Go"
    }

    Timer {
        interval: 1000
        repeat: true
        running: updateController.state === "downloading"
        onRunningChanged: {
            root._dlLast = updateController.downloadReceived
            root._dlSpeed = 0
        }
        onTriggered: {
            root._dlSpeed = Math.max(0, updateController.downloadReceived - root._dlLast)
            root._dlLast = updateController.downloadReceived
        }
    }

    component ChannelPill: Rectangle {
        property string channel: ""
        visible: channel !== ""
        radius: 4
        color: root.cAccentSoftBg
        implicitWidth: pillLabel.implicitWidth + 14
        implicitHeight: pillLabel.implicitHeight + 4
        Text {
            id: pillLabel
            anchors.centerIn: parent
            text: parent.channel.toLowerCase()
            font.pixelSize: 11
            font.bold: true
            color: root.cAccentSoftTx
        }
    }

    component OfferCard: Rectangle {
        id: card
        property bool selected: false
        property string title: ""
        property string version: ""
        property string channel: ""
        property real size: 0
        signal picked()

        Layout.fillWidth: true
        implicitHeight: cardRow.implicitHeight + 24
        radius: 8
        color: selected ? root.cAccentSoftBg : root.cSurface
        border.width: selected ? 2 : 1
        border.color: selected ? root.cAccent : root.cBorder

        RowLayout {
            id: cardRow
            anchors.fill: parent
            anchors.margins: 12
            spacing: 12
            Rectangle {
                width: 18
                height: 18
                radius: 9
                color: "transparent"
                border.width: 2
                border.color: card.selected ? root.cAccent : root.cTextDim
                Rectangle {
                    anchors.centerIn: parent
                    visible: card.selected
                    width: 9
                    height: 9
                    radius: 5
                    color: root.cAccent
                }
            }
            Column {
                Layout.fillWidth: true
                spacing: 2
                Text {
                    text: card.title
                    font.pixelSize: 11
                    color: root.cTextDim
                }
                Row {
                    spacing: 8
                    Text {
                        text: card.version
                        font.pixelSize: 15
                        font.bold: true
                        color: root.cText
                    }
                    ChannelPill {
                        anchors.verticalCenter: parent.verticalCenter
                        channel: card.channel
                    }
                }
            }
            Text {
                text: card.size > 0 ? root.humanizeBytes(card.size) : ""
                font.pixelSize: 11
                color: root.cTextDim
            }
        }
        MouseArea {
            anchors.fill: parent
            cursorShape: Qt.PointingHandCursor
            onClicked: card.picked()
        }
    }

    ColumnLayout {
        id: content
        anchors.fill: parent
        anchors.margins: 22
        spacing: 16

        RowLayout {
            spacing: 13
            Rectangle {
                width: 42
                height: 42
                radius: 10
                color: root.cAccentSoftBg
                Image {
                    anchors.centerIn: parent
                    width: 24
                    height: 24
                    sourceSize: Qt.size(24, 24)
                    source: root.iconFolder + "cloud-download.svg"
                }
            }
            Column {
                Layout.fillWidth: true
                spacing: 2
                Text {
                    text: qsTr("Une nouvelle version est disponible")
                    font.pixelSize: 19
                    font.bold: true
                    color: root.cText
                }
                Text {
                    objectName: "subtitle"
                    text: (Qt.application.displayName !== "" ? Qt.application.displayName : Qt.application.name)
                          + (updateController.assetSize > 0 ? " · " + root.humanizeBytes(updateController.assetSize) : "")
                    font.pixelSize: 12
                    color: root.cTextDim
                }
            }
        }

        Rectangle {
            objectName: "singleOffer"
            visible: !updateController.hasMajorOption
            Layout.fillWidth: true
            implicitHeight: singleRow.implicitHeight + 28
            color: root.cSurface
            radius: 8
            border.width: 1
            border.color: root.cBorder
            RowLayout {
                id: singleRow
                anchors.fill: parent
                anchors.margins: 14
                spacing: 14
                Column {
                    spacing: 2
                    Text {
                        text: qsTr("Version installée")
                        font.pixelSize: 11
                        color: root.cTextDim
                    }
                    Text {
                        width: Math.min(implicitWidth, 260)
                        text: updateController.currentVersion
                        font.pixelSize: 15
                        color: root.cTextSecondary
                        elide: Text.ElideRight
                    }
                }
                Text {
                    Layout.alignment: Qt.AlignVCenter
                    text: "→"
                    font.pixelSize: 18
                    color: root.cTextDim
                }
                Column {
                    Layout.fillWidth: true
                    spacing: 2
                    Text {
                        text: qsTr("Nouvelle version")
                        font.pixelSize: 11
                        color: root.cTextDim
                    }
                    Row {
                        spacing: 8
                        Text {
                            text: updateController.remoteVersion
                            font.pixelSize: 15
                            font.bold: true
                            color: root.cText
                        }
                        ChannelPill {
                            anchors.verticalCenter: parent.verticalCenter
                            channel: updateController.remoteChannel
                        }
                    }
                    Text {
                        visible: updateController.remoteReleaseDate !== ""
                        text: qsTr("Publiée le ") + updateController.remoteReleaseDate
                        font.pixelSize: 11
                        color: root.cTextDim
                    }
                }
            }
        }

        ColumnLayout {
            objectName: "doubleOffer"
            visible: updateController.hasMajorOption
            Layout.fillWidth: true
            spacing: 8
            Text {
                text: qsTr("Version installée : ") + updateController.currentVersion
                font.pixelSize: 11
                color: root.cTextDim
            }
            OfferCard {
                objectName: "normalCard"
                selected: !root._selMajor
                title: qsTr("Mettre à jour votre version")
                version: updateController.remoteVersion
                channel: updateController.remoteChannel
                size: updateController.assetSize
                onPicked: {
                    root._selMajor = false
                    updateController.selectMajorOption(false)
                }
            }
            OfferCard {
                objectName: "majorCard"
                selected: root._selMajor
                title: qsTr("Mise à niveau majeure")
                version: updateController.majorVersion
                channel: updateController.majorChannel
                size: updateController.majorAssetSize
                onPicked: {
                    root._selMajor = true
                    updateController.selectMajorOption(true)
                }
            }
        }

        Text {
            text: qsTr("NOTES DE VERSION")
            font.pixelSize: 11
            font.bold: true
            color: root.cTextDim
        }
        Rectangle {
            Layout.fillWidth: true
            Layout.topMargin: -8
            implicitHeight: 180
            color: root.cSurface
            radius: 8
            border.width: 1
            border.color: root.cBorder
            ScrollView {
                anchors.fill: parent
                anchors.margins: 10
                clip: true
                ScrollBar.horizontal.policy: ScrollBar.AlwaysOff
                Text {
                    objectName: "notesText"
                    width: root.width - 64
                    text: updateController.changelogContent !== "" ? updateController.changelogContent
                                                                    : qsTr("Chargement des notes de version…")
                    color: updateController.changelogContent !== "" ? root.cText : root.cTextSecondary
                    font.pixelSize: 13
                    wrapMode: Text.WordWrap
                    textFormat: Text.MarkdownText
                    linkColor: root.cAccentSoftTx
                    onLinkActivated: function (link) {
                        if (/^https?:\/\//i.test(link))
                            Qt.openUrlExternally(link)
                        else
                            console.warn("Lien changelog ignoré (schéma non autorisé):", link)
                    }
                }
            }
        }

        Item {
            Layout.fillWidth: true
            implicitHeight: 76

            Text {
                objectName: "availableText"
                visible: updateController.state === "available"
                anchors.fill: parent
                text: qsTr("Voulez-vous installer cette mise à jour maintenant ?\nL'application se fermera pour terminer l'installation.")
                font.pixelSize: 14
                color: root.cText
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
                wrapMode: Text.WordWrap
            }

            ColumnLayout {
                visible: updateController.state === "downloading"
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                spacing: 6
                ProgressBar {
                    id: bar
                    objectName: "progressBar"
                    Layout.fillWidth: true
                    from: 0
                    to: updateController.downloadTotal > 0 ? updateController.downloadTotal : 1
                    value: updateController.downloadReceived
                    indeterminate: updateController.downloadTotal <= 0
                    background: Rectangle {
                        implicitHeight: 8
                        radius: 5
                        color: "#161616"
                        border.width: 1
                        border.color: root.cBorder
                    }
                    contentItem: Item {
                        implicitHeight: 8
                        Rectangle {
                            width: bar.visualPosition * parent.width
                            height: parent.height
                            radius: 5
                            color: root.cAccent
                            visible: !bar.indeterminate
                        }
                    }
                }
                RowLayout {
                    Layout.fillWidth: true
                    Text {
                        objectName: "progressPercent"
                        Layout.fillWidth: true
                        text: (updateController.downloadTotal > 0
                               ? Math.round(updateController.downloadReceived * 100 / updateController.downloadTotal) + " %"
                               : "")
                              + (root._dlSpeed > 0 ? " · " + root.humanizeBytes(root._dlSpeed) + "/s" : "")
                        font.pixelSize: 12
                        font.bold: true
                        color: root.cAccentSoftTx
                    }
                    Text {
                        objectName: "progressFigures"
                        text: root.humanizeBytes(updateController.downloadReceived) + " / "
                              + root.humanizeBytes(updateController.downloadTotal)
                        font.pixelSize: 12
                        color: root.cTextSecondary
                    }
                }
            }

            Column {
                visible: updateController.state === "success"
                anchors.centerIn: parent
                spacing: 6
                Image {
                    anchors.horizontalCenter: parent.horizontalCenter
                    width: 28
                    height: 28
                    sourceSize: Qt.size(28, 28)
                    source: root.iconFolder + "circle-check.svg"
                }
                Text {
                    width: 380
                    text: qsTr("Installeur lancé. L'application va se fermer pour terminer la mise à jour.")
                    font.pixelSize: 14
                    color: root.cAccent
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.WordWrap
                }
            }

            Text {
                objectName: "errorText"
                visible: updateController.state === "failed"
                anchors.fill: parent
                text: updateController.errorMessage
                font.pixelSize: 13
                color: root.cError
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
                wrapMode: Text.WordWrap
            }
        }

        RowLayout {
            Layout.alignment: Qt.AlignRight
            spacing: 10
            DialogButton {
                objectName: "laterButton"
                visible: updateController.state === "available"
                text: qsTr("Plus tard")
                onClicked: updateController.decline()
            }
            DialogButton {
                objectName: "acceptButton"
                visible: updateController.state === "available"
                primary: true
                iconSource: root.iconFolder + "download.svg"
                text: updateController.hasMajorOption ? qsTr("Installer la sélection") : qsTr("Télécharger et installer")
                onClicked: updateController.acceptUpdate(root._selMajor)
            }
            DialogButton {
                objectName: "cancelButton"
                visible: updateController.state === "downloading"
                text: qsTr("Annuler")
                onClicked: updateController.cancelDownload()
            }
            DialogButton {
                objectName: "quitButton"
                visible: updateController.state === "success"
                primary: true
                text: qsTr("Quitter")
                onClicked: updateController.quitApplication()
            }
            DialogButton {
                objectName: "closeButton"
                visible: updateController.state === "failed"
                text: qsTr("Fermer")
                onClicked: updateController.decline()
            }
        }
    }
}
