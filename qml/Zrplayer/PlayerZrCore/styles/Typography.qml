pragma Singleton
import QtQuick

QtObject {
    readonly property int tiny: 10
    readonly property int small: 12
    readonly property int normal: 14
    readonly property int medium: 16
    readonly property int large: 18
    readonly property int xlarge: 20
    readonly property int xxlarge: 24
    readonly property int huge: 32

    readonly property int light: Font.Light
    readonly property int normalWeight: Font.Normal
    readonly property int mediumWeight: Font.Medium
    readonly property int demiBold: Font.DemiBold
    readonly property int bold: Font.Bold

    readonly property string fontFamily: "Helvetica, Arial, sans-serif"
    readonly property string monospaceFontFamily: "Courier New, monospace"

    readonly property var heading: ({
        h1: { size: huge, weight: Font.Bold, lineHeight: 1.2 },
        h2: { size: xxlarge, weight: Font.Bold, lineHeight: 1.25 },
        h3: { size: xlarge, weight: Font.DemiBold, lineHeight: 1.3 }
    })
    readonly property var body: ({
        regular: { size: normal, weight: Font.Normal, lineHeight: 1.5 },
        small: { size: small, weight: Font.Normal, lineHeight: 1.4 }
    })
    readonly property var button: ({ size: normal, weight: Font.Medium, letterSpacing: 0.5 })
    readonly property var caption: ({ size: small, weight: Font.Normal, letterSpacing: 0.4 })
}
