pragma Singleton
import QtQuick

QtObject {
    readonly property var colors: Colors
    readonly property var typography: Typography

    readonly property var spacing: ({ tiny: 4, small: 8, normal: 12, medium: 16, large: 24, xlarge: 32, xxlarge: 48 })
    readonly property var radius: ({ none: 0, small: 4, normal: 8, medium: 12, large: 16, round: 999 })
    readonly property var shadows: ({
        none: null,
        light: { color: "#22000000", radius: 2, offsetX: 0, offsetY: 1 },
        normal: { color: "#33000000", radius: 4, offsetX: 0, offsetY: 2 },
        elevated: { color: "#44000000", radius: 8, offsetX: 0, offsetY: 4 }
    })
    readonly property var animations: ({
        fast: 150, normal: 250, slow: 350,
        standard: Easing.OutCubic, accelerate: Easing.InCubic, decelerate: Easing.OutCubic,
        sharp: Easing.InOutQuad, bounce: Easing.OutBounce
    })
    readonly property var components: ({
        button: { background: Colors.primary, hoverBackground: Colors.secondary, pressedBackground: Colors.tertiary,
                  textColor: Colors.text, radius: 4, padding: 12 },
        card: { background: Colors.surface, radius: 8, shadow: "normal", padding: 12 },
        input: { background: Colors.surfaceLight, border: Colors.primary, borderWidth: 1, radius: 4, padding: 12 }
    })
}
