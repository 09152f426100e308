// What a generator makes of its frequency and duty numbers: the exact
// frequency and duty its timer values give (the host library's arithmetic),
// and presets that fill the numbers in (Set then sends them).
// Delegates reach the ids around them; their data comes as required properties.
pragma ComponentBehavior: Bound
import QtQuick
import G0labView
import QtQuick.Controls.Basic as T
import QtQuick.Layouts

ColumnLayout {
    id: root
    property int generator: 1
    property Number frequency
    property Number duty
    readonly property var frequencyPresets: [["1 Hz", 1], ["50 Hz", 50], ["1 kHz", 1000],
        ["10 kHz", 10000], ["100 kHz", 100000], ["1 MHz", 1000000], ["8 MHz", 8000000]]
    readonly property var dutyPresets: [10, 25, 50, 75, 90]
    spacing: 4
    PlainLabel {
        objectName: "produces"
        Layout.fillWidth: true
        wrapMode: Text.WordWrap
        text: root.frequency && root.duty
              ? Session.produces(root.generator, root.frequency.value, root.duty.value) : ""
    }
    PlainLabel { text: "Presets (Set sends them)"; color: "#555555" }
    Flow {
        Layout.fillWidth: true
        spacing: 4
        Repeater {
            model: root.frequencyPresets
            T.Button {
                required property var modelData
                text: modelData[0]
                implicitHeight: 28
                implicitWidth: Math.max(52, implicitContentWidth + 16)
                onClicked: if (root.frequency) root.frequency.value = modelData[1]
            }
        }
        Repeater {
            model: root.dutyPresets
            T.Button {
                required property int modelData
                text: modelData + " %"
                implicitHeight: 28
                implicitWidth: Math.max(44, implicitContentWidth + 16)
                onClicked: if (root.duty) root.duty.value = modelData
            }
        }
    }
}
