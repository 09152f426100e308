// A value the device reports: `source` "$$P[i]" is voltage i of the last
// voltmeter reading, "$$V name" the named value `name`. The host shows it
// in its unit (a pulse width in seconds, not timer ticks), what follows from
// it (a frequency's period, a pulse width's duty) and its statistics since
// the instrument started (or Reset). The voltmeter's readings are large.
import QtQuick
import G0labView
import QtQuick.Controls.Basic as T
import QtQuick.Layouts

ColumnLayout {
    id: root
    property string label
    property string source
    property string unit  // older descriptions give it; the host knows each source's unit
    readonly property bool large: source.startsWith("$$P")
    spacing: 0
    RowLayout {
        Layout.fillWidth: true
        PlainLabel {
            text: root.label
            font.bold: root.large
            font.pixelSize: root.large ? 20 : 14
            Layout.preferredWidth: root.large ? 70 : 110
            elide: Text.ElideRight
        }
        PlainLabel {
            objectName: "value"
            Layout.fillWidth: true
            font.pixelSize: root.large ? 44 : 24
            elide: Text.ElideRight
            text: Session.readout(root.source, Session.revision)
        }
    }
    PlainLabel {
        objectName: "derived"
        visible: text !== ""
        font.pixelSize: 18
        text: Session.derived(root.source, Session.revision)
    }
    RowLayout {
        Layout.fillWidth: true
        PlainLabel {
            objectName: "statistics"
            Layout.fillWidth: true
            color: "#555555"
            elide: Text.ElideRight
            text: Session.statistics(root.source, Session.revision)
        }
        T.Button {
            visible: Session.statistics(root.source, Session.revision) !== ""
            text: "Reset"
            implicitHeight: 26
            implicitWidth: implicitContentWidth + 20
            onClicked: Session.resetStatistics()
        }
    }
}
