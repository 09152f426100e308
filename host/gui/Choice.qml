// One of several options; `options` holds [text, value] pairs. With a `send`
// template the choice sends it (%1 its value) when the user picks an option.
import QtQuick
import G0lab
import QtQuick.Controls.Basic as T
import QtQuick.Layouts

RowLayout {
    id: root
    property string label
    property var options: []
    property string send
    readonly property string valueText: box.currentIndex >= 0 && box.currentIndex < options.length
                                        ? String(options[box.currentIndex][1]) : ""
    property alias currentIndex: box.currentIndex

    T.Label { text: root.label; Layout.preferredWidth: 110 }
    T.ComboBox {
        id: box
        Layout.fillWidth: true
        model: root.options.map(o => o[0])
        onActivated: if (root.send !== "") Session.sendTemplate(root.send, [root])
    }
}
