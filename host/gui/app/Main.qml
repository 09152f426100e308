// The host's window. The controls the device's UI description names are
// built into documentArea by the program; everything else here is the
// host's own, out of the document's reach. Text that may come from the
// device (the status line, a refusal) is shown as plain text.
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import G0labView as G0lab

ApplicationWindow {
    id: window
    width: 1280
    height: 800
    visible: true
    title: "g0lab"

    header: ToolBar {
        RowLayout {
            anchors.fill: parent
            anchors.leftMargin: 6
            anchors.rightMargin: 6
            spacing: 6
            Label { text: "Port" }
            ComboBox {
                id: port
                objectName: "port"
                editable: true
                model: host.ports
                Layout.preferredWidth: 280
                Component.onCompleted: editText = host.lastPort
            }
            Button {
                objectName: "connect"
                text: host.connected ? "Disconnect" : "Connect"
                onClicked: host.connected ? host.disconnectDevice() : host.connectTo(port.editText)
            }
            ToolSeparator {}
            Button { text: "Run"; enabled: host.connected; onClicked: G0lab.Session.run() }
            Button { text: "Stop"; enabled: host.connected; onClicked: G0lab.Session.stop() }
            Button { text: "Single"; enabled: host.connected; onClicked: G0lab.Session.single() }
            ToolSeparator {}
            Label { text: "Export" }
            Button { text: "CSV"; onClicked: host.exportCapture("csv") }
            Button { text: ".sr"; onClicked: host.exportCapture("sr") }
            Button { text: "PNG"; onClicked: host.exportCapture("png") }
            Button { text: "Screenshot"; onClicked: host.screenshot() }
            Item { Layout.fillWidth: true }
            Label { text: G0lab.Session.frozen ? "stopped" : ""; color: "#b03030" }
        }
    }

    Item {
        id: documentArea
        objectName: "documentArea"
        anchors.fill: parent

        Label {
            anchors.centerIn: parent
            visible: !host.documentShown && host.documentErrors === ""
            text: host.connected ? "waiting for the device's UI description ..."
                                 : "Choose a port (or the simulated instrument) and connect."
        }
        ScrollView {
            anchors.fill: parent
            anchors.margins: 12
            visible: host.documentErrors !== ""
            TextArea {
                readOnly: true
                textFormat: TextEdit.PlainText
                wrapMode: TextEdit.Wrap
                color: "#a02020"
                text: "The device's UI description did not load:\n\n" + host.documentErrors
            }
        }
    }

    footer: ToolBar {
        Label {
            anchors.fill: parent
            anchors.leftMargin: 8
            verticalAlignment: Text.AlignVCenter
            elide: Text.ElideRight
            textFormat: Text.PlainText
            text: host.status
        }
    }
}
