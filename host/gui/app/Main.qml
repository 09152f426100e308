// The host's window. The controls the device's UI description names are
// built into documentArea by the program; everything else here is the
// host's own, out of the document's reach. Text that may come from the
// device (the status line, a refusal) is shown as plain text.
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import G0labView as G0lab
import G0labWindow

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
                model: Host.ports
                Layout.preferredWidth: 280
                // The field follows the host's port; typing in it would break a
                // binding, so the host's changes are written into it.
                Component.onCompleted: {
                    editText = Host.port
                    Host.portChanged.connect(() => port.editText = Host.port)
                }
            }
            Button {
                objectName: "connect"
                text: Host.connected ? "Disconnect" : "Connect"
                onClicked: Host.connected ? Host.disconnectDevice() : Host.connectTo(port.editText)
            }
            ToolSeparator {}
            // Always pressable: when one cannot act, the status line says why.
            Button { text: "Run"; onClicked: G0lab.Session.run() }
            Button { text: "Stop"; onClicked: G0lab.Session.stop() }
            Button { text: "Single"; onClicked: G0lab.Session.single() }
            Rectangle {
                objectName: "runState"
                readonly property string state: G0lab.Session.runState
                Layout.preferredWidth: stateText.implicitWidth + 28
                Layout.preferredHeight: 26
                radius: 13
                color: state === "running" ? "#d8f0d8"
                     : state === "waiting for trigger" || state === "single armed" ? "#fbefc8"
                     : state === "voltmeter running" ? "#d8e6f6" : "#eeeeee"
                border.color: Qt.darker(color, 1.3)
                Label {
                    id: stateText
                    anchors.centerIn: parent
                    text: parent.state
                    font.bold: true
                }
            }
            ToolSeparator {}
            Button {
                text: "Export"
                onClicked: exports.open()
                Menu {
                    id: exports
                    y: parent.height
                    MenuItem { text: "the capture as CSV"; onTriggered: Host.exportCapture("csv") }
                    MenuItem { text: "the capture as .sr"; onTriggered: Host.exportCapture("sr") }
                    MenuItem { text: "the capture as PNG"; onTriggered: Host.exportCapture("png") }
                    MenuItem { text: "a screenshot of the window"; onTriggered: Host.screenshot() }
                }
            }
            Item { Layout.fillWidth: true }
        }
    }

    Item {
        id: documentArea
        objectName: "documentArea"
        anchors.fill: parent

        Label {
            anchors.centerIn: parent
            visible: !Host.documentShown && Host.documentErrors === ""
            text: Host.connected ? "waiting for the device's UI description ..."
                                 : "Choose a port (or the simulated instrument) and connect."
        }
        ScrollView {
            anchors.fill: parent
            anchors.margins: 12
            visible: Host.documentErrors !== ""
            TextArea {
                readOnly: true
                textFormat: TextEdit.PlainText
                wrapMode: TextEdit.Wrap
                color: "#a02020"
                text: "The device's UI description did not load:\n\n" + Host.documentErrors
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
            text: Host.status
        }
    }
}
