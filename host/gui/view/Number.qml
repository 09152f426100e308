// A whole number between `min` and `max`. `maxByCount` and `count` give a
// limit that depends on how many of the `count` checks are ticked (the
// sample rate's limit for the enabled channels). With a `send` template it
// sends it (%1 its value) when the user changes the number.
import QtQuick
import G0labView
import QtQuick.Controls.Basic as T
import QtQuick.Layouts

RowLayout {
    id: root
    property string label
    property int min: 0
    property int max: 100
    property int value: 0
    property var maxByCount: []
    property list<QtObject> count
    property string send
    readonly property string valueText: String(box.value)
    readonly property int ticked: {
        let n = 0
        for (let i = 0; i < count.length; ++i)
            if ((count[i] as Check)?.checked) ++n
        return n
    }
    onValueChanged: box.value = value
    readonly property int effectiveMax: maxByCount.length > 0 ? maxByCount[Math.max(ticked, 1) - 1] : max

    PlainLabel { text: root.label; Layout.preferredWidth: 110; elide: Text.ElideRight }
    T.SpinBox {
        id: box
        Layout.fillWidth: true
        editable: true
        from: root.min
        to: root.effectiveMax
        value: root.value
        onValueModified: {
            root.value = value
            if (root.send !== "") Session.sendTemplate(root.send, [root])
        }
    }
}
