// A value the device reports: `source` "$$P[i]" is voltage i of the last
// voltmeter reading, "$$V name" the named value `name`.
import QtQuick
import G0lab
import QtQuick.Controls.Basic as T
import QtQuick.Layouts

RowLayout {
    id: root
    property string label
    property string source
    property string unit
    T.Label { text: root.label; Layout.preferredWidth: 110 }
    T.Label {
        Layout.fillWidth: true
        font.pixelSize: 20
        text: Session.readout(root.source, Session.revision) + " " + root.unit
    }
}
