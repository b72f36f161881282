import QtQuick
import QtQuick.Controls.Basic

// Dark drop-down list of texts.
ComboBox {
    id: control
    property color accent: "#2196F3"
    property color edgeColor: "#444444"

    implicitHeight: 34
    font.pixelSize: 14
    hoverEnabled: true

    background: Rectangle {
        radius: 8
        color: control.enabled ? "#000000" : "#202020"
        border.width: 1
        border.color: (control.activeFocus || control.hovered) ? control.accent : control.edgeColor
        Behavior on border.color { ColorAnimation { duration: 120 } }
    }

    contentItem: Text {
        leftPadding: 10
        rightPadding: 28
        text: control.displayText
        textFormat: Text.PlainText
        font: control.font
        color: control.enabled ? "#FFFFFF" : "#757575"
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }

    indicator: Image {
        x: control.width - width - 10
        anchors.verticalCenter: parent.verticalCenter
        width: 12
        height: 12
        sourceSize: Qt.size(12, 12)
        source: "qrc:/qml/Zrplayer/resources/icons/arrow_down_white.svg"
        opacity: control.enabled ? 0.7 : 0.3
    }

    delegate: ItemDelegate {
        width: control.width
        height: 32
        highlighted: control.highlightedIndex === index
        contentItem: Text {
            leftPadding: 6
            text: modelData === undefined || modelData === null ? "" : modelData
            textFormat: Text.PlainText
            color: "white"
            font.pixelSize: 14
            verticalAlignment: Text.AlignVCenter
        }
        background: Rectangle { color: highlighted ? control.accent : "transparent" }
    }

    popup: Popup {
        y: control.height + 4
        width: control.width
        implicitHeight: Math.min(contentItem.implicitHeight + 2, 240)
        padding: 1
        contentItem: ListView {
            clip: true
            implicitHeight: contentHeight
            model: control.popup.visible ? control.delegateModel : null
            currentIndex: control.highlightedIndex
            ScrollIndicator.vertical: ScrollIndicator {}
        }
        background: Rectangle {
            radius: 8
            color: "#393939"
            border.width: 1
            border.color: "#444444"
        }
    }
}
