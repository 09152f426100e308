// The last minutes of some readouts as a chart (the host's TrendView), with
// an export of what it holds as CSV into the host's exports folder.
import QtQuick
import G0labView
import QtQuick.Controls.Basic as T
import QtQuick.Layouts

ColumnLayout {
    id: root
    property string label
    property list<QtObject> readouts
    property int minutes: 5
    readonly property var sources: {
        const list = []
        for (let i = 0; i < readouts.length; ++i)
            list.push((readouts[i] as Readout)?.source ?? "")
        return list
    }
    spacing: 4
    PlainLabel { visible: root.label !== ""; text: root.label; font.bold: true }
    TrendView {
        Layout.fillWidth: true
        Layout.preferredHeight: 250
        minutes: root.minutes
        sources: root.sources
        labels: {
            const list = []
            for (let i = 0; i < root.readouts.length; ++i)
                list.push((root.readouts[i] as Readout)?.label ?? "")
            return list
        }
    }
    T.Button {
        objectName: "exportTrend"
        text: "Export the trend as CSV"
        onClicked: Session.exportTrend(root.sources)
    }
}
