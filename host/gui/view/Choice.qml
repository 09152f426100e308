// One of several options; `options` holds [text, value] pairs. With a `send`
// template the choice sends it (%1 its value) when the user picks an option.
// Delegates reach the ids around them; their data comes as required properties.
pragma ComponentBehavior: Bound
import QtQuick
import G0labView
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

    PlainLabel { text: root.label; Layout.preferredWidth: 110; elide: Text.ElideRight }
    T.ComboBox {
        id: box
        Layout.fillWidth: true
        model: root.options.map(o => o[0])
        delegate: T.ItemDelegate {
            id: option
            required property string modelData
            required property int index
            width: ListView.view ? ListView.view.width : implicitWidth
            highlighted: box.highlightedIndex === index
            contentItem: PlainLabel { text: option.modelData; elide: Text.ElideRight }
        }
        onActivated: if (root.send !== "") Session.sendTemplate(root.send, [root])
    }
}
