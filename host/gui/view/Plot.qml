// The scope's plot: the host's plot item (C++) with the host's toolbar: the
// view (time, spectrum, XY) and its choices, persistence, the measurements
// each channel's line shows, and fit. The document sets what it declares
// about its captures and names the level control; the rest is the host's.
// Delegates reach the ids around them; their data comes as required properties.
pragma ComponentBehavior: Bound
import QtQuick
import G0labView
import QtQuick.Controls.Basic as T
import QtQuick.Layouts

Item {
    id: root
    // Tab.qml gives a plot the left of the tab.
    readonly property bool fillsTab: true
    property alias channels: plot.channels
    property alias samples: plot.samples
    property alias bits: plot.bits
    property alias range: plot.range
    property alias levelControl: plot.levelControl
    readonly property alias view: plot
    readonly property var channelNames: ["CH1", "CH2", "CH3"]

    ColumnLayout {
        anchors.fill: parent
        spacing: 4
        RowLayout {
            Layout.fillWidth: true
            spacing: 4
            T.ButtonGroup { id: modes }
            Repeater {
                model: [["Time", "time"], ["Spectrum", "spectrum"], ["XY", "xy"]]
                T.Button {
                    required property var modelData
                    objectName: "view-" + modelData[1]
                    text: modelData[0]
                    checkable: true
                    checked: plot.mode === modelData[1]
                    T.ButtonGroup.group: modes
                    onClicked: plot.mode = modelData[1]
                }
            }
            T.ToolSeparator {}
            T.ComboBox {
                objectName: "spectrumChannel"
                visible: plot.mode === "spectrum"
                model: root.channelNames
                currentIndex: plot.spectrumChannel - 1
                onActivated: plot.spectrumChannel = currentIndex + 1
                Layout.preferredWidth: 80
            }
            T.ComboBox {
                objectName: "spectrumWindow"
                visible: plot.mode === "spectrum"
                model: plot.spectrumWindows
                onActivated: plot.spectrumWindow = currentText
                Layout.preferredWidth: 150
            }
            T.Label { visible: plot.mode === "xy"; text: "across" }
            T.ComboBox {
                objectName: "xChannel"
                visible: plot.mode === "xy"
                model: root.channelNames
                currentIndex: plot.xChannel - 1
                onActivated: plot.xChannel = currentIndex + 1
                Layout.preferredWidth: 80
            }
            T.Label { visible: plot.mode === "xy"; text: "up" }
            T.ComboBox {
                objectName: "yChannel"
                visible: plot.mode === "xy"
                model: root.channelNames
                currentIndex: plot.yChannel - 1
                onActivated: plot.yChannel = currentIndex + 1
                Layout.preferredWidth: 80
            }
            T.CheckBox {
                objectName: "persistence"
                visible: plot.mode !== "spectrum"
                text: "Persistence"
                checked: plot.persistence
                onToggled: plot.persistence = checked
            }
            T.Button {
                objectName: "measurements"
                visible: plot.mode === "time"
                text: "Measurements"
                onClicked: measures.open()
            }
            Item { Layout.fillWidth: true }
            T.Button { objectName: "fit"; text: "Fit"; onClicked: plot.fit() }
        }
        PlotView {
            id: plot
            Layout.fillWidth: true
            Layout.fillHeight: true
        }
        T.Label {
            Layout.fillWidth: true
            color: "#555555"
            elide: Text.ElideRight
            text: plot.mode === "time"
                  ? "wheel: zoom time · Shift+wheel: zoom volts · middle button or Ctrl+drag: pan · left/right click: cursors A/B · drag the dashed level line to move the trigger"
                  : "wheel: zoom across · Shift+wheel: zoom up and down · middle button or Ctrl+drag: pan"
        }
    }

    // Which measurements each channel's line under the plot shows.
    T.Popup {
        id: measures
        objectName: "measurementChoice"
        x: root.width - width - 8
        y: 40
        padding: 10
        background: Rectangle { color: "white"; border.color: "#999999"; radius: 4 }
        GridLayout {
            columns: 4
            columnSpacing: 10
            T.Label { text: "" }
            Repeater {
                model: root.channelNames
                T.Label { required property string modelData; text: modelData; font.bold: true }
            }
            Repeater {
                model: plot.measureNames()
                delegate: Repeater {
                    id: row
                    required property var modelData
                    model: 4
                    Item {
                        id: cell
                        required property int index
                        implicitWidth: index === 0 ? name.implicitWidth : box.implicitWidth
                        implicitHeight: box.implicitHeight
                        T.Label {
                            id: name
                            visible: cell.index === 0
                            anchors.verticalCenter: parent.verticalCenter
                            text: row.modelData[1]
                        }
                        T.CheckBox {
                            id: box
                            visible: cell.index > 0
                            checked: cell.index > 0 && plot.measured(cell.index, row.modelData[0])
                            onToggled: plot.setMeasured(cell.index, row.modelData[0], checked)
                        }
                    }
                }
            }
        }
    }
}
