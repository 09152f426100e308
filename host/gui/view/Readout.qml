// A value the device reports: `source` "$$P[i]" is voltage i of the last
// voltmeter reading, "$$V name" the named value `name`.
import QtQuick
import G0labView
import QtQuick.Layouts

RowLayout {
    id: root
    property string label
    property string source
    property string unit
    PlainLabel { text: root.label; Layout.preferredWidth: 110; elide: Text.ElideRight }
    PlainLabel {
        Layout.fillWidth: true
        font.pixelSize: 20
        elide: Text.ElideRight
        text: Session.readout(root.source, Session.revision) + " " + root.unit
    }
}
